#include <cerrno>
#include <cstring>
#include <iostream>

#include "engine/common/mvr_exception.h"
#include "engine/core/code_page.h"
#include "platform/display_text.h"
#include "platform/exception.h"
#include "tools/mvrdb/command.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/output_buffer.h"

#ifndef MVR_VERSION
#define MVR_VERSION "0.0.0"
#endif

namespace mvrdb {
namespace {

void PrintHelp(std::ostream& out) {
  out << "mvrdb - inspect and build the engine's database files\n\n"
         "Usage: mvrdb COMMAND [OPTIONS] [ARGS]\n"
         "       mvrdb --help | --version\n"
         "       mvrdb COMMAND --help | mvrdb help COMMAND\n\n"
         "Commands:\n";
  for (const auto& command : AllCommands()) {
    out << "  " << command.name << std::string(command.name.size() < 12 ? 12 - command.name.size() : 1, ' ')
        << command.summary << "\n";
  }
  out << "\nPasswords are never taken from the command line: use --password-env VAR,\n"
         "--password-file FILE (owner-only permissions), or answer the terminal prompt.\n"
         "Exit status: 0 success, 1 failure (message on stderr), 2 usage error,\n"
         "141 when the reader of the output went away (no message).\n";
}

// The value of the command's --encoding, when it names a code page; the
// default ISO-8859-1 otherwise (a wrong name is the command's usage error).
const mvr::TMVRCodePage& MessageCodePage(const std::vector<std::string>& args) {
  std::string name = mvr::TMVRCodePage::kDefaultName;
  const std::string option = kEncodingOption;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == option && i + 1 < args.size()) name = args[i + 1];
    if (args[i].rfind(option + "=", 0) == 0) name = args[i].substr(option.size() + 1);
  }
  try {
    return mvr::TMVRCodePage::ForName(name);
  } catch (const mvr::EMVRException&) {
    return mvr::TMVRCodePage::ForName(mvr::TMVRCodePage::kDefaultName);
  }
}

// A failure's message for the error output. Messages carry bytes of the file
// (names, a found signature) and names in the file's code page: a message
// that is not UTF-8 is read as the code page of the command's --encoding;
// either way every byte that is not displayable text is shown as \xNN.
std::string MessageForDisplay(std::string_view message, const std::vector<std::string>& args) {
  if (platform::IsUtf8(message)) return platform::EscapeForDisplay(message);
  return NameForDisplay(message, MessageCodePage(args));
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

int RunCommandLine(const std::vector<std::string>& args, CommandIo& io) {
  if (args.empty()) {
    PrintHelp(io.err);
    return kExitUsage;
  }
  if (args[0] == "help" && args.size() > 1) {
    // "mvrdb help COMMAND" is "mvrdb COMMAND --help".
    return RunCommandLine({args[1], "--help"}, io);
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(io.out);
    return kExitOk;
  }
  if (args[0] == "--version") {
    io.out << "mvrdb " << MVR_VERSION << "\n";
    return kExitOk;
  }
  for (const auto& command : AllCommands()) {
    if (command.name != args[0]) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (WantsHelp(rest)) {
      io.out << command.usage;
      return kExitOk;
    }
    try {
      return command.run(rest, io);
    } catch (const OutputWriteError&) {
      throw;
    } catch (const UsageError& error) {
      io.err << "mvrdb " << command.name << ": " << MessageForDisplay(error.what(), rest) << "\n\n"
             << command.usage;
      return kExitUsage;
    } catch (const platform::Exception& error) {
      // The whole message, even where a byte of the file in it is zero.
      io.err << MessageForDisplay(error.Message(), rest) << "\n";
      return kExitFailure;
    } catch (const std::exception& error) {
      io.err << MessageForDisplay(error.what(), rest) << "\n";
      return kExitFailure;
    }
  }
  io.err << "mvrdb: unknown command '" << platform::EscapeForDisplay(args[0]) << "'\n\n";
  PrintHelp(io.err);
  return kExitUsage;
}

// A reader that went away (`mvrdb ... | head`) ends the run quietly, with the
// status a shell shows for a process that SIGPIPE ended; any other failure to
// write the output is a failure of the command.
int OutputFailure(int error_number, std::ostream& err) {
  if (error_number == EPIPE) return kExitPipeClosed;
  err << "mvrdb: cannot write output: " << std::strerror(error_number) << "\n";
  return kExitFailure;
}

}  // namespace

int RunMvrdb(const std::vector<std::string>& args, CommandIo& io) {
  try {
    int status = RunCommandLine(args, io);
    io.out.flush();
    if (!io.out) return OutputFailure(EIO, io.err);
    return status;
  } catch (const OutputWriteError& error) {
    return OutputFailure(error.ErrorNumber(), io.err);
  }
}

}  // namespace mvrdb
