// The player's content road as client code: connect the content database,
// open table "baby", find the field "flash" and copy its BLOB into memory.
// Usage: read_movie DATABASE OUT, with the password in MVR_CONTENT_PASSWORD.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/table.h"
#include "platform/memory_stream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: read_movie DATABASE OUT (password in MVR_CONTENT_PASSWORD)\n";
    return 2;
  }
  mvr::TMVREngineScope engine;
  try {
    platform::TComponent form;  // owns and finally destroys the components
    auto* learn2 = new mvr::TMVRDatabase(&form);
    learn2->SetName("learn2");
    learn2->SetDatabaseName("learn2");
    learn2->SetDatabaseFileName(argv[1]);
    const char* password = std::getenv("MVR_CONTENT_PASSWORD");
    learn2->SetPassword(password != nullptr ? password : "");
    learn2->SetDisableTempFiles(true);  // the movie stays in memory
    learn2->Open();
    auto* table = new mvr::TMVRTable(&form);
    table->SetName("MVRTable3");
    table->SetDatabaseName("learn2");
    table->SetTableName("baby");
    table->Open();
    platform::TMemoryStream movie;
    auto blob = table->CreateBlobStream(table->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
    if (blob->Size() > 0) movie.CopyFrom(*blob, blob->Size());
    blob.reset();
    table->Close();
    learn2->Close();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.Bytes().data()),
              static_cast<std::streamsize>(movie.Bytes().size()));
    return out ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
