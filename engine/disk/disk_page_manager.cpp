#include "engine/disk/disk_page_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/compression.h"
#include "engine/core/page_header.h"
#include "engine/crypto/cipher.h"
#include "engine/crypto/keyed_cipher.h"
#include "engine/disk/free_space_manager.h"
#include "platform/display_text.h"

namespace mvr {
namespace {

constexpr std::int32_t kDatabaseInUseOnCreate = 10461;
constexpr std::int32_t kDatabaseInUseOnOpen = 10462;
constexpr std::int32_t kNotOpenedOnReadHeader = 10459;
constexpr std::int32_t kNotOpenedOnWriteHeader = 10460;
constexpr std::int32_t kWriteHeaderFailed = 10462;
constexpr std::int32_t kReadHeaderFailed = 10464;
constexpr std::int32_t kWritePageFailed = 10469;
constexpr std::int32_t kInvalidSignature = 10470;
constexpr std::int32_t kInvalidPageNo = 10471;
constexpr std::int32_t kReadPageBytesFailed = 10474;
constexpr std::int32_t kWritePageBytesFailed = 10475;
constexpr std::int32_t kReadPageBytesRange = 10476;
constexpr std::int32_t kWritePageBytesRange = 10477;
constexpr std::int32_t kReadPageVersionFailed = 20197;
constexpr std::int32_t kWritePageVersionFailed = 20198;
constexpr std::int32_t kCommitLocked = 20213;
constexpr std::int32_t kOpenLocked = 20230;
constexpr std::int32_t kPageCountLocked = 20236;
constexpr std::int32_t kInvalidDatabaseFormat = 20237;
constexpr std::int32_t kNotOpenedObjectId = 30399;
constexpr std::int32_t kReadObjectIdFailed = 30400;
constexpr std::int32_t kObjectIdLocked = 30401;
constexpr std::int32_t kWriteObjectIdFailed = 30404;
constexpr std::int32_t kMapPageThroughCache = 30434;
constexpr std::int32_t kNotOpenedReadCrypt = 30436;
constexpr std::int32_t kNotOpenedWriteCrypt = 30437;
constexpr std::int32_t kWriteCryptFailed = 30438;
constexpr std::int32_t kReadCryptFailed = 30439;
constexpr std::int32_t kNotOpenedReadLockArea = 30441;
constexpr std::int32_t kReadLockAreaFailed = 30442;
constexpr std::int32_t kNotOpenedWriteLockArea = 30443;
constexpr std::int32_t kWriteLockAreaFailed = 30444;
constexpr std::int32_t kWrongPassword = 30445;
constexpr std::int32_t kPageCrcFailed = 30446;

// Releases the counted database lock when a scope ends.
class DatabaseLockScope {
 public:
  // Does not take the lock itself. Build it only after LockDatabase or RetryLockDatabase has
  // returned true, otherwise the destructor gives back a count that belongs to an outer holder.
  explicit DatabaseLockScope(TMVRDiskPageManager& manager) : manager_(manager) {}
  ~DatabaseLockScope() { manager_.UnlockDatabase(); }
  DatabaseLockScope(const DatabaseLockScope&) = delete;
  DatabaseLockScope& operator=(const DatabaseLockScope&) = delete;

 private:
  TMVRDiskPageManager& manager_;
};

}  // namespace

TMVRDiskPageManager::TMVRDiskPageManager(std::int32_t cache_capacity) : TMVRPageManager(cache_capacity) {
  SetDefaultOffsets();
}

// An exception leaving a destructor would end the program, so a failure to close the file is
// swallowed here. Callers that want to see it call CloseDatabase first.
TMVRDiskPageManager::~TMVRDiskPageManager() {
  ClearAllPages();
  if (file_.IsOpen()) {
    try {
      file_.CloseFile();
    } catch (...) {
    }
  }
}

// The layout of a newly created file. OpenDatabase also starts from it, because the database lock
// byte has to be found before any header has been read.
void TMVRDiskPageManager::SetDefaultOffsets() {
  base_offset_ = 0;
  crypt_header_offset_ = kMainHeaderSize;
  lock_area_offset_ = crypt_header_offset_ + kCryptHeaderSize;
  next_object_id_offset_ = lock_area_offset_ + kLockAreaSize;
  first_page_offset_ = next_object_id_offset_ + 4;
}

// Moves only the two areas that depend on the stored main header size. The counter and the first
// page also depend on the stored lock area size, so OpenDatabase places them after ReadLockArea.
void TMVRDiskPageManager::SetOffsetsFromHeader() {
  crypt_header_offset_ = base_offset_ + header_.main_header_size;
  lock_area_offset_ = crypt_header_offset_ + kCryptHeaderSize;
}

void TMVRDiskPageManager::RequireOpen(std::int32_t code) const {
  if (!file_.IsOpen()) throw EMVRException(code, "Error - database file is not opened.");
}

void TMVRDiskPageManager::CheckHeaderGeometry() const {
  using namespace project_errors;
  if (header_.page_size < kMinimumPageSize) {
    throw EMVRException(kPageSizeTooSmall, "Page size %d is below the minimum of %d bytes",
                        {header_.page_size, kMinimumPageSize});
  }
  if (header_.extent_page_count == 0) {
    throw EMVRException(kExtentPageCountZero, "Extent page count 0 is not allowed");
  }
  // A LastUsedPageNo of -1 means that no page is used, which is the only value a count of 0
  // allows. With 8 pages, 7 is the highest value accepted and 8 is refused.
  if (header_.total_page_count < 0 || header_.last_used_page_no < -1 ||
      header_.last_used_page_no >= header_.total_page_count) {
    throw EMVRException(
        kInvalidPageCounts,
        "Invalid page counts in the database header: TotalPageCount = %d, LastUsedPageNo = %d",
        {header_.total_page_count, header_.last_used_page_no});
  }
}

// Map page positions depend on the data size of a page, so SetGeometry must run before
// PageDataSize is asked for here.
void TMVRDiskPageManager::SetUpGeometry() {
  SetGeometry(header_.page_size, page_header::kPageHeaderSize);
  geometry_ = MapGeometry(PageDataSize(), header_.extent_page_count);
}

// Builds a cipher at its first use and keeps it per cipher ID. The key comes from password_ at
// that moment, so whoever changes password_ must also reset the slots, as opening and creating do.
const KeyedCipher& TMVRDiskPageManager::CipherFor(std::uint8_t cipher_id) {
  std::unique_ptr<KeyedCipher>& slot = ciphers_[cipher_id];
  if (!slot) slot = std::make_unique<KeyedCipher>(cipher_id, password_.text);
  return *slot;
}

// Can only tighten the caller's wishes: it sets read_only and may clear multi_user, never the
// reverse.
void TMVRDiskPageManager::ProbeWritable(const std::string& file_name, bool& multi_user,
                                        bool& read_only) const {
  struct stat info {};
  // A file that cannot be examined leaves both flags as they were, and the open that follows deals
  // with it.
  if (::stat(file_name.c_str(), &info) != 0) return;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    // The read-only attribute: a read-only, single-user open.
    read_only = true;
    multi_user = false;
    return;
  }
  // The mode bits may allow writing while this user or the file system does not, so a real open is
  // tried. Unlike the case above, multi_user is kept.
  int fd = ::open(file_name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    read_only = true;
    return;
  }
  std::uint8_t byte = 0;
  // Writes the first byte back unchanged, which tests writing without altering the content. An
  // empty file delivers no byte, so nothing is written and the flag stays as it is.
  if (::pread(fd, &byte, 1, 0) == 1 && ::pwrite(fd, &byte, 1, 0) != 1) read_only = true;
  ::close(fd);
}

TMVRDiskPageManager::OpenResult TMVRDiskPageManager::OpenDatabase(const std::string& file_name,
                                                                  const TMVRPassword& password,
                                                                  bool multi_user, bool exclusive,
                                                                  bool read_only) {
  if (file_.IsOpen())
    throw EMVRException(kDatabaseInUseOnOpen, "Error - database file %s is in use.", {file_name});
  password_ = password;
  // Ciphers built from an earlier password would decrypt with the wrong key.
  for (auto& cipher : ciphers_) cipher.reset();
  if (!read_only) ProbeWritable(file_name, multi_user, read_only);
  exclusive_ = exclusive;
  std::uint8_t access = kAccessReadOnly;
  std::uint8_t share = kShareReadWrite;
  if (!read_only) {
    access = kAccessReadWrite;
    // Exclusive sharing applies only together with write access. A read-only open, asked for or
    // found by the probe, still shares the file for reading and writing.
    if (exclusive) {
      share = kShareExclusive;
      multi_user = false;
    }
  }
  SetMultiUser(multi_user);
  read_only_ = read_only;
  file_.OpenFile(file_name, access, share);
  // The lock taken next uses lock_area_offset_, so the default layout must be in place first, also
  // when this object had another file open before.
  SetDefaultOffsets();
  database_lock_count_ = 0;

  OpenResult result{multi_user, read_only, false};
  if (!RetryLockDatabase()) throw EMVRException(kOpenLocked, "Database is locked");
  {
    // This scope must end before SetOffsetsFromHeader runs. The unlock computes its byte from
    // lock_area_offset_, and after a move it would name a different byte from the one locked.
    DatabaseLockScope unlock(*this);
    // Without a signature the header is read from offset 0 anyway, so that the check below can
    // report the bytes found there.
    if (!file_.FindSignature(base_offset_)) base_offset_ = 0;
    ReadHeader();
    // A state other than consistent is what Commit leaves on disk when it does not reach its last
    // header write. A version below the minimum asks for a repair as well.
    result.need_repair = header_.state != kStateConsistent || !(header_.version >= kMinimumCurrentVersion);
  }
  if (!header_.HasSignature()) {
    // The found bytes are the file's: escaped, so that a zero byte cannot cut
    // the message short and no control byte reaches a screen.
    throw EMVRException(kInvalidSignature, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {platform::EscapeForDisplay(header_.SignatureText()), kDatabaseSignature});
  }
  // The areas lie where the size fields put them, so a wrong MainHeaderSize
  // shows as an encryption header of the wrong size (or a wrong password).
  SetOffsetsFromHeader();
  ReadCryptHeader();
  if (IsEncrypted()) CheckPassword();
  if (crypt_header_.crypt_header_size != kCryptHeaderSize) {
    throw EMVRException(kInvalidDatabaseFormat, "Invalid database format");
  }
  ReadLockArea();
  // The size is a signed 16-bit value from the file. A negative one would place the counter, and
  // with it every page, before the start of the lock area.
  if (lock_area_size_ < 0) {
    throw EMVRException(project_errors::kInvalidHeaderAreaSize, "Invalid database header area: %s = %d",
                        {"LockAreaSize", lock_area_size_});
  }
  // With the lock area at 600 and a stored size of 200, the counter lies at 800 and page 0 starts
  // at 804.
  next_object_id_offset_ = lock_area_offset_ + lock_area_size_;
  first_page_offset_ = next_object_id_offset_ + 4;
  // Geometry the page and map arithmetic cannot work with; checked after the
  // header area's own checks so that their codes come first.
  CheckHeaderGeometry();
  SetUpGeometry();
  free_space_ = std::make_unique<TMVRDatabaseFreeSpaceManager>(
      *this, header_.extent_page_count, header_.last_used_page_no, header_.total_page_count, PageDataSize());
  return result;
}

void TMVRDiskPageManager::CheckPassword() {
  password_.cipher_id = crypt_header_.cipher_id;
  std::array<std::uint8_t, kPasswordCheckSize> check = crypt_header_.password_check;
  CipherFor(crypt_header_.cipher_id).DecryptInPlace(check.data(), static_cast<std::int32_t>(check.size()));
  std::uint32_t crc = ComputeCrc32(0, check.data(), static_cast<std::int64_t>(check.size()));
  std::fill(check.begin(), check.end(), 0);
  if (crc == crypt_header_.password_check_crc) return;
  // A damaged password check refuses every password; the prompt would ask
  // for ever. The password is the right one when a page decrypts with it.
  if (PasswordOpensAPage()) throw EMVRException(kInvalidDatabaseFormat, "Invalid database format");
  throw EMVRException(kWrongPassword, "Cannot open database - incorrect password");
}

// Whether one of the first pages, encrypted with a cipher proper (never a
// pass-through id, which any password would "decrypt"), gives its stored
// CRC under the password. Only a sound header area is looked behind; the
// reads are bounded by the header's page count and the file's size.
bool TMVRDiskPageManager::PasswordOpensAPage() {
  constexpr std::int32_t kPagesTried = 16;
  if (crypt_header_.crypt_header_size != kCryptHeaderSize) return false;
  std::int16_t lock_area_size = -1;
  std::int32_t delivered = 0;
  if (!file_.TryReadBuffer(&lock_area_size, 2, lock_area_offset_, &delivered) || delivered != 2 ||
      lock_area_size < 0) {
    return false;
  }
  try {
    CheckHeaderGeometry();
  } catch (const EMVRException&) {
    return false;
  }
  const std::int32_t page_size = header_.page_size;
  const std::int32_t data_size = page_size - page_header::kPageHeaderSize;
  const MapGeometry map(static_cast<std::uint16_t>(data_size), header_.extent_page_count);
  const std::int64_t first_page = lock_area_offset_ + lock_area_size + 4;
  const std::int64_t file_size = file_.SizeOrMinusOne();
  std::vector<std::uint8_t> page(static_cast<std::size_t>(page_size));
  const std::int32_t last = std::min(header_.total_page_count, kPagesTried);
  for (std::int32_t page_no = 0; page_no < last; ++page_no) {
    const std::int64_t offset = first_page + std::int64_t{page_no} * page_size;
    if (map.IsMapPage(page_no) || offset + page_size > file_size) continue;
    if (!file_.TryReadBuffer(page.data(), page_size, offset, &delivered) || delivered != page_size) continue;
    const std::uint8_t cipher_id = page_header::CipherId(page.data());
    if (cipher_id >= kCipherCount) continue;
    std::uint8_t* data = page.data() + page_header::kPageHeaderSize;
    CipherFor(cipher_id).DecryptInPlace(data, data_size);
    const bool opens = ComputeCrc32(0, data, data_size) == page_header::Crc(page.data());
    std::fill(page.begin(), page.end(), 0);
    if (opens) return true;
  }
  return false;
}

void TMVRDiskPageManager::CreateDatabase(const std::string& file_name, const TMVRPassword& password,
                                         std::uint16_t extent_page_count, std::uint16_t page_size,
                                         bool in_empty_file) {
  if (file_.IsOpen())
    throw EMVRException(kDatabaseInUseOnCreate, "Error - database file %s is in use.", {file_name});
  header_ = TMVRDatabaseHeader::Default();
  header_.page_size = page_size;
  header_.extent_page_count = extent_page_count;
  // Geometry is checked before the file is created, so refused sizes leave no file behind.
  CheckHeaderGeometry();
  password_ = password;
  for (auto& cipher : ciphers_) cipher.reset();
  SetUpGeometry();
  SetDefaultOffsets();
  SetMultiUser(false);
  exclusive_ = false;
  read_only_ = false;
  database_lock_count_ = 0;
  file_.CreateFile(file_name, in_empty_file);
  header_.encrypted = password_.text.empty() ? 0 : 255;
  crypt_header_ = TMVRDatabaseCryptHeader{};
  if (IsEncrypted()) {
    crypt_header_.cipher_id = password_.cipher_id;
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> byte(0, 254);
    // The check block is random and holds nothing of the password itself.
    for (auto& b : crypt_header_.password_check) b = static_cast<std::uint8_t>(byte(generator));
    // The CRC must be taken from the plain bytes, before they are encrypted in place, because
    // CheckPassword computes it after decrypting.
    crypt_header_.password_check_crc =
        ComputeCrc32(0, crypt_header_.password_check.data(), static_cast<std::int64_t>(kPasswordCheckSize));
    CipherFor(crypt_header_.cipher_id)
        .EncryptInPlace(crypt_header_.password_check.data(), static_cast<std::int32_t>(kPasswordCheckSize));
  }
  // Must equal the size SetDefaultOffsets assumed. OpenDatabase finds the counter through this
  // stored value, while creation writes it at the default offset.
  lock_area_size_ = kLockAreaSize;
  WriteHeader(true);
  WriteCryptHeader();
  WriteLockArea();
  if (!lock_retry_.Retry([this] { return file_.LockByte(next_object_id_offset_); })) {
    throw EMVRException(kObjectIdLocked, "Cannot get NextObjectID. File area is Locked.");
  }
  // The counter holds the last ID given out, so starting at 0 makes the first GetNextObjectID
  // return 1.
  std::int32_t zero = 0;
  try {
    file_.WriteBuffer(&zero, 4, next_object_id_offset_, kWriteObjectIdFailed);
  } catch (...) {
    file_.UnlockByte(next_object_id_offset_);
    throw;
  }
  file_.UnlockByte(next_object_id_offset_);
  // A new file has no pages yet: last used page -1 and a total of 0, matching what
  // CheckHeaderGeometry accepts.
  free_space_ =
      std::make_unique<TMVRDatabaseFreeSpaceManager>(*this, extent_page_count, -1, 0, PageDataSize());
}

// Cached pages and the free space manager belong to this file and go before it is closed. The
// ciphers go too, so that no key outlives the database they were made for.
void TMVRDiskPageManager::CloseDatabase() {
  ClearAllPages();
  named_pages_.Clear();
  free_space_.reset();
  for (auto& cipher : ciphers_) cipher.reset();
  database_lock_count_ = 0;
  if (file_.IsOpen()) file_.CloseFile();
}

// Replaces header_ as a whole, so changes not yet written are lost. Code that alters a field
// therefore reads first, then changes, then writes, all under the database lock as in Commit.
void TMVRDiskPageManager::ReadHeader() {
  RequireOpen(kNotOpenedOnReadHeader);
  std::array<std::uint8_t, kMainHeaderSize> bytes{};
  file_.ReadBuffer(bytes.data(), kMainHeaderSize, base_offset_, kReadHeaderFailed);
  header_ = TMVRDatabaseHeader::Parse(bytes.data());
}

void TMVRDiskPageManager::WriteHeader(bool /*check_external*/) {
  // The external-change check belongs to the mode that keeps the file closed
  // between operations, which this engine does not have.
  RequireOpen(kNotOpenedOnWriteHeader);
  std::array<std::uint8_t, kMainHeaderSize> bytes{};
  header_.Serialize(bytes.data());
  file_.WriteBuffer(bytes.data(), kMainHeaderSize, base_offset_, kWriteHeaderFailed);
}

void TMVRDiskPageManager::ReadCryptHeader() {
  RequireOpen(kNotOpenedReadCrypt);
  std::array<std::uint8_t, kCryptHeaderSize> bytes{};
  file_.ReadBuffer(bytes.data(), kCryptHeaderSize, crypt_header_offset_, kReadCryptFailed);
  crypt_header_ = TMVRDatabaseCryptHeader::Parse(bytes.data());
}

void TMVRDiskPageManager::WriteCryptHeader() {
  RequireOpen(kNotOpenedWriteCrypt);
  std::array<std::uint8_t, kCryptHeaderSize> bytes{};
  crypt_header_.Serialize(bytes.data());
  file_.WriteBuffer(bytes.data(), kCryptHeaderSize, crypt_header_offset_, kWriteCryptFailed);
}

// Reads only the leading 2-byte size. The bytes used for locking lie further into the area and
// their content does not matter.
void TMVRDiskPageManager::ReadLockArea() {
  RequireOpen(kNotOpenedReadLockArea);
  std::int16_t size = 0;
  file_.ReadBuffer(&size, 2, lock_area_offset_, kReadLockAreaFailed);
  lock_area_size_ = size;
}

// Writes the size followed by zeros over the full kLockAreaSize, so the counter written next
// follows without a gap.
void TMVRDiskPageManager::WriteLockArea() {
  RequireOpen(kNotOpenedWriteLockArea);
  std::array<std::uint8_t, kLockAreaSize> bytes{};
  StoreLE(bytes.data(), lock_area_size_);
  file_.WriteBuffer(bytes.data(), kLockAreaSize, lock_area_offset_, kWriteLockAreaFailed);
}

// Only the first call locks the byte in the file; nested calls just count. Each successful call
// needs its own UnlockDatabase.
bool TMVRDiskPageManager::LockDatabase() {
  if (database_lock_count_ > 0) {
    ++database_lock_count_;
    return true;
  }
  if (!file_.LockByte(lock_area_offset_ + kDatabaseLockByteInLockArea)) return false;
  database_lock_count_ = 1;
  return true;
}

bool TMVRDiskPageManager::UnlockDatabase() {
  // An unlock without a lock is refused here, so the count never drops below zero.
  if (database_lock_count_ <= 0) return false;
  // With a count of 2, the first unlock returns true while the byte in the file stays locked, and
  // the second one releases it.
  if (--database_lock_count_ > 0) return true;
  return file_.UnlockByte(lock_area_offset_ + kDatabaseLockByteInLockArea);
}

bool TMVRDiskPageManager::RetryLockDatabase() {
  return lock_retry_.Retry([this] { return LockDatabase(); });
}

bool TMVRDiskPageManager::LockTables() {
  return file_.LockByte(lock_area_offset_ + kTablesLockByteInLockArea);
}
bool TMVRDiskPageManager::UnlockTables() {
  return file_.UnlockByte(lock_area_offset_ + kTablesLockByteInLockArea);
}

// Looks at the counter without locking or advancing it, so the value is the last ID stored, not
// one the caller may use.
std::int32_t TMVRDiskPageManager::StoredNextObjectID() {
  RequireOpen(kNotOpenedObjectId);
  std::int32_t value = 0;
  file_.ReadBuffer(&value, 4, next_object_id_offset_, kReadObjectIdFailed);
  return value;
}

std::int32_t TMVRDiskPageManager::GetNextObjectID() {
  RequireOpen(kNotOpenedObjectId);
  // The byte stays locked from the read to the write. Otherwise two users could read the same
  // value and hand out the same ID.
  if (!lock_retry_.Retry([this] { return file_.LockByte(next_object_id_offset_); })) {
    throw EMVRException(kObjectIdLocked, "Cannot get NextObjectID. File area is Locked.");
  }
  // Releases the byte on every way out, including a failed read or write and an overflowing
  // counter.
  struct Unlock {
    TMVRDatabaseFile& file;
    std::int64_t at;
    ~Unlock() { file.UnlockByte(at); }
  } unlock{file_, next_object_id_offset_};
  std::int32_t value = 0;
  file_.ReadBuffer(&value, 4, next_object_id_offset_, kReadObjectIdFailed);
  value = CheckedAdd(value, std::int32_t{1}, "NextObjectID");
  // With 7 stored, a writable file stores and returns 8. A read-only file keeps 7 and returns a
  // number from 8 to 10007.
  if (file_.AccessMode() == kAccessReadWrite) {
    file_.WriteBuffer(&value, 4, next_object_id_offset_, kWriteObjectIdFailed);
    return value;
  }
  // A read-only file cannot store the counter; a random step keeps IDs of
  // several read-only users apart.
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::int32_t> step(0, 9999);
  return CheckedAdd(value, step(generator), "NextObjectID");
}

// Reads the header again under the lock, so pages added by other users are counted. It tries the
// lock once instead of retrying, and fails at once when another user holds it.
std::int32_t TMVRDiskPageManager::GetPageCount() {
  if (!LockDatabase()) throw EMVRException(kPageCountLocked, "Database is locked");
  DatabaseLockScope unlock(*this);
  ReadHeader();
  return header_.total_page_count;
}

// The smaller of the header's count and what the file really holds, but at least 1, so a truncated
// file does not report pages that are gone.
std::int64_t TMVRDiskPageManager::ExistingPageCount() {
  std::int64_t in_file = 0;
  if (file_.IsOpen() && PageSize() > 0) {
    std::int64_t size = file_.GetSize();
    // Rounds up, so a page cut by the end of the file still counts. With 4096-byte pages, 8193
    // bytes after the first page offset make 3 pages.
    if (size > first_page_offset_) in_file = (size - first_page_offset_ + PageSize() - 1) / PageSize();
  }
  return std::max<std::int64_t>(std::min<std::int64_t>(header_.total_page_count, in_file), 1);
}

TMVRDatabaseFreeSpaceManager& TMVRDiskPageManager::FreeSpace() {
  RequireOpen(kNotOpenedOnReadHeader);
  return *free_space_;
}

// Pages lie back to back after the header areas. With page 0 at 1000 and 4096-byte pages, page 3
// starts at 13288. The checked arithmetic raises an error instead of wrapping to a wrong position.
std::int64_t TMVRDiskPageManager::GetPageOffset(std::int32_t page_no) const {
  if (page_no < 0) throw EMVRException(kInvalidPageNo, "Invalid PageNo = %d", {page_no});
  return CheckedAdd(first_page_offset_, CheckedMul<std::int64_t>(page_no, PageSize(), "page offset"),
                    "page offset");
}

// PFS and EAM pages must not pass through the page cache, so GetPage and RemovePage both call this
// before the base class acts.
void TMVRDiskPageManager::CheckNotMapPage(std::int32_t page_no) const {
  if (IsMapPage(page_no))
    throw EMVRException(kMapPageThroughCache, "Cannot delete PFS or EAM page. PageNo=%d", {page_no});
}

void TMVRDiskPageManager::ReadPageBytes(void* buffer, std::int32_t page_no, std::int32_t count,
                                        std::int32_t offset) {
  // The sum is formed in 64 bits, so a large offset and count cannot wrap past the check. Offset
  // 4000 with count 200 ends at 4200 and is refused for a 4096-byte page.
  std::int64_t end = std::int64_t{offset} + count;
  if (offset < 0 || count < 0 || end > PageSize()) {
    throw EMVRException(kReadPageBytesRange, "Error - invalid page offset = %d, page size = %d",
                        {end, PageSize()});
  }
  file_.ReadBuffer(buffer, count, GetPageOffset(page_no) + offset, kReadPageBytesFailed);
}

void TMVRDiskPageManager::WritePageBytes(const void* buffer, std::int32_t page_no, std::int32_t count,
                                         std::int32_t offset) {
  std::int64_t end = std::int64_t{offset} + count;
  if (offset < 0 || count < 0 || end > PageSize()) {
    throw EMVRException(kWritePageBytesRange, "Error - invalid page offset = %d, page size = %d",
                        {end, PageSize()});
  }
  file_.WriteBuffer(buffer, count, GetPageOffset(page_no) + offset, kWritePageBytesFailed);
}

PageHeaderBytes TMVRDiskPageManager::ReadStoredPageHeader(std::int32_t page_no) {
  PageHeaderBytes header{};
  ReadPageBytes(header.data(), page_no, static_cast<std::int32_t>(header.size()), 0);
  return header;
}

// Prefers the session's own copy, then the shared cache, then the file, so a session sees its
// uncommitted header. The page is not loaded into the cache, and no decryption is needed because
// headers are stored plain.
PageHeaderBytes TMVRDiskPageManager::PeekPageHeader(std::int32_t session_id, std::int32_t page_no) {
  const TMVRPage* page = nullptr;
  if (const TMVRSortedPageList* own = SessionPages(session_id)) page = own->FindPage(page_no);
  if (page == nullptr) page = Cache().FindPage(page_no);
  if (page == nullptr || !page->HasBuffer()) return ReadStoredPageHeader(page_no);
  PageHeaderBytes header{};
  std::memcpy(header.data(), page->Header(), header.size());
  return header;
}

std::int32_t TMVRDiskPageManager::ReadPageVersion(std::int32_t page_no) {
  try {
    std::int32_t version = page_header::kFreedVersion;
    file_.ReadBuffer(&version, 4, GetPageOffset(page_no) + page_header::kVersionOffset,
                     kReadPageVersionFailed);
    return version;
  } catch (const EMVRException&) {
    // An unreadable version looks like a freed page. RevalidatePage then keeps the buffer it has
    // instead of raising an error.
    return page_header::kFreedVersion;
  }
}

// Touches only the 4 version bytes. The CRC covers the page data alone, so it still matches
// afterwards.
void TMVRDiskPageManager::WritePageVersion(std::int32_t page_no, std::int32_t version) {
  file_.WriteBuffer(&version, 4, GetPageOffset(page_no) + page_header::kVersionOffset,
                    kWritePageVersionFailed);
}

bool TMVRDiskPageManager::LockPageByte(std::int32_t page_no, std::int32_t offset) {
  return file_.LockByte(GetPageOffset(page_no) + offset);
}
bool TMVRDiskPageManager::UnlockPageByte(std::int32_t page_no, std::int32_t offset) {
  return file_.UnlockByte(GetPageOffset(page_no) + offset);
}
bool TMVRDiskPageManager::IsPageByteLocked(std::int32_t page_no, std::int32_t offset) {
  return file_.IsByteLocked(GetPageOffset(page_no) + offset);
}
bool TMVRDiskPageManager::IsPageRegionLocked(std::int32_t page_no, std::int32_t offset, std::int32_t length) {
  return file_.IsRegionLocked(GetPageOffset(page_no) + offset, length);
}

bool TMVRDiskPageManager::IsPageCurrent(std::int32_t session_id, TMVRPage& page) {
  // In single-user mode the version check is skipped and a cached page always counts as current.
  if (!MultiUser()) return true;
  return table_pages_cache_.IsPageCurrent(session_id, page);
}

void TMVRDiskPageManager::PageLoaded(std::int32_t session_id, TMVRPage& page) {
  if (MultiUser()) table_pages_cache_.PageLoaded(session_id, page);
}

void TMVRDiskPageManager::RevalidatePage(std::int32_t, TMVRPage& page) {
  if (!MultiUser() || !page.HasBuffer()) return;
  std::int32_t on_disk = ReadPageVersion(page.page_no);
  // Reads the page again only when the file holds a different version that is not the freed mark.
  // Equal versions mean the buffer already has the stored content.
  if (on_disk == page_header::kFreedVersion || on_disk == page_header::Version(page.Header())) return;
  if (!ReadPage(page)) {
    throw EMVRException(20299, "Error reading database file page. Page No: %d, type %d",
                        {page.page_no, page_header::Type(page.Header())});
  }
}

void TMVRDiskPageManager::AllocatePage(TMVRPage& page) {
  page.page_no = FreeSpace().AllocatePage(page.session_id);
  page.AllocateBuffer();
}

void TMVRDiskPageManager::ReturnAddedPages(std::int32_t session_id, std::span<const std::int32_t> pages) {
  // Without a free space manager, as after CloseDatabase, there are no allocations to give back.
  if (!free_space_) return;
  free_space_->ReturnAllocations(session_id, pages);
}

void TMVRDiskPageManager::BeforeWriteAhead(std::int32_t session_id, std::int32_t page_no) {
  if (free_space_) free_space_->KeepPageBeforeWrite(session_id, page_no);
}

void TMVRDiskPageManager::FreePage(std::int32_t page_no) {
  // The freed mark is written before the number goes back to the free space manager, so the page
  // carries it by the time the number can be given out again.
  WritePageVersion(page_no, page_header::kFreedVersion);
  FreeSpace().FreePage(page_no);
}

bool TMVRDiskPageManager::ReadPage(TMVRPage& page) {
  // The read fills the whole buffer, so a fresh one needs no initialising;
  // a failed read gets the initial content back before it is marked.
  const bool fresh_buffer = !page.HasBuffer();
  GiveReadBuffer(page);
  std::int64_t offset = GetPageOffset(page.page_no);
  std::int32_t delivered = 0;
  if (!file_.TryReadBuffer(page.Header(), PageSize(), offset, &delivered)) {
    if (fresh_buffer) page.AllocateBuffer();
    // Marks the buffer as freed, so a failed read cannot pass for a page with a valid version.
    page_header::SetVersion(page.Header(), page_header::kFreedVersion);
    return false;
  }
  page.read_short = delivered < PageSize();
  if (page.read_short) ClearUndelivered(page, delivered);
  if (IsEncrypted() && !IsMapPage(page.page_no)) {
    // The cipher ID comes from the page's own header, where WritePage put it. Map pages are stored
    // plain and skip this step.
    CipherFor(page_header::CipherId(page.Header())).DecryptInPlace(page.Data(), PageDataSize());
    // The CRC was taken from the plain data, so it can be compared only after decrypting.
    // Unencrypted databases have no such check.
    if (ComputeCrc32(0, page.Data(), PageDataSize()) != page_header::Crc(page.Header())) RaiseCrcFailed(page);
  }
  page.freshly_read = true;
  return true;
}

void TMVRDiskPageManager::ClearUndelivered(TMVRPage& page, std::int32_t delivered) {
  // Nothing delivered reads as a fresh page (type 0); a page cut inside reads
  // zeros after the cut, never the bytes of a page the buffer held before.
  if (delivered == 0) {
    page.AllocateBuffer();
    return;
  }
  std::fill(page.Header() + delivered, page.Header() + PageSize(), std::uint8_t{0});
}

void TMVRDiskPageManager::RaiseCrcFailed(const TMVRPage& page) const {
  // A page cut by the end of the file has zeros in place of its missing data and is likely to fail
  // the CRC, so the message then adds the file size.
  if (!page.read_short) {
    throw EMVRException(kPageCrcFailed, "Decrypt page error. Check CRC failed. PageNo: %d", {page.page_no});
  }
  throw EMVRException(kPageCrcFailed, "Decrypt page error. Check CRC failed. PageNo: %d: %s",
                      {page.page_no, ShortReadNote(page.page_no)});
}

std::int64_t TMVRDiskPageManager::ExpectedFileSize() const {
  return CheckedAdd(first_page_offset_,
                    CheckedMul<std::int64_t>(header_.total_page_count, PageSize(), "expected file size"),
                    "expected file size");
}

// A page that ends exactly at the end of the file is inside it. When the size cannot be found, the
// -1 makes every page count as past the end.
bool TMVRDiskPageManager::PageLiesPastEnd(std::int32_t page_no) const {
  return GetPageOffset(page_no) + PageSize() > file_.SizeOrMinusOne();
}

std::string TMVRDiskPageManager::ShortReadNote(std::int32_t page_no) const {
  const std::int64_t size = file_.SizeOrMinusOne();
  std::string note = "page " + std::to_string(page_no) + " lies past the end of the file (";
  const std::int64_t expected = ExpectedFileSize();
  // Blames truncation only when the size is known and too small for the header's page count. Ten
  // 4096-byte pages starting at 1000 need 41960 bytes. Otherwise the note gives the size and the
  // count as they are.
  if (size >= 0 && size < expected) {
    return note + "file truncated: " + std::to_string(size) + " bytes, expected " + std::to_string(expected) +
           ")";
  }
  return note + std::to_string(size) + " bytes, TotalPageCount " + std::to_string(header_.total_page_count) +
         ")";
}

// Reads neighbouring pages in one go and leaves their data in `destination` without the headers
// between them. The caller provides page_count times PageDataSize bytes. False means the run was
// not read; a bad CRC raises an error.
bool TMVRDiskPageManager::ReadPageRun(std::int32_t first_page_no, std::int32_t page_count,
                                      std::uint8_t* destination, std::uint16_t expected_type) {
  // The last test keeps first_page_no + k within 32 bits for every page of the run.
  if (first_page_no < 0 || page_count <= 0 || first_page_no > INT32_MAX - page_count) return false;
  for (std::int32_t k = 0; k < page_count; ++k) {
    // One map page inside the range rules out the whole run, since its bytes are not part of the
    // caller's data.
    if (IsMapPage(first_page_no + k)) return false;
  }
  const std::size_t header_size = PageHeaderSize();
  const std::size_t data_size = PageDataSize();
  // Must be sized before the segments are built, because they point into this buffer and a later
  // resize could move it.
  run_headers_.resize(header_size * static_cast<std::size_t>(page_count));
  std::vector<iovec> segments;
  segments.reserve(2 * static_cast<std::size_t>(page_count));
  for (std::int32_t k = 0; k < page_count; ++k) {
    // Two segments per page, in file order: the header goes to run_headers_, the data to its place
    // in `destination`. With a data size of 4000, the data of page k = 2 lands at byte 8000.
    segments.push_back({run_headers_.data() + header_size * k, header_size});
    segments.push_back({destination + data_size * k, data_size});
  }
  if (!file_.TryReadScattered(segments, GetPageOffset(first_page_no))) return false;
  // Checked in the order GetPage would check the pages one by one.
  for (std::int32_t k = 0; k < page_count; ++k) {
    const std::uint8_t* header = run_headers_.data() + header_size * k;
    std::uint8_t* data = destination + data_size * k;
    if (IsEncrypted()) {
      CipherFor(page_header::CipherId(header)).DecryptInPlace(data, PageDataSize());
      if (ComputeCrc32(0, data, PageDataSize()) != page_header::Crc(header)) {
        throw EMVRException(kPageCrcFailed, "Decrypt page error. Check CRC failed. PageNo: %d",
                            {first_page_no + k});
      }
    }
    CheckPageType(header, expected_type);
  }
  return true;
}

void TMVRDiskPageManager::WritePage(TMVRPage& page) {
  std::uint8_t* header = page.Header();
  // Every write advances the version, which is how RevalidatePage in another user's process
  // notices that its copy is old.
  page_header::SetVersion(header, page_header::NextVersion(page_header::Version(header)));
  bool encrypt = IsEncrypted() && !IsMapPage(page.page_no) && page.encryptable;
  const KeyedCipher* cipher = nullptr;
  if (encrypt) {
    cipher = &CipherFor(crypt_header_.cipher_id);
    page_header::SetCipherId(header, crypt_header_.cipher_id);
    // Taken before encrypting, since ReadPage and ReadPageRun compare it with the decrypted data.
    page_header::SetCrc(header, ComputeCrc32(0, page.Data(), PageDataSize()));
    cipher->EncryptInPlace(page.Data(), PageDataSize());
  }
  // The cached copy stays plain, also when the write fails.
  try {
    file_.WriteBuffer(header, PageSize(), GetPageOffset(page.page_no), kWritePageFailed);
  } catch (...) {
    // The data was encrypted in the cached buffer itself, so it has to be turned back before the
    // error leaves, or later readers of the cache would get encrypted bytes.
    if (cipher != nullptr) cipher->DecryptInPlace(page.Data(), PageDataSize());
    throw;
  }
  if (cipher != nullptr) cipher->DecryptInPlace(page.Data(), PageDataSize());
}

void TMVRDiskPageManager::RemovePage(std::int32_t session_id, std::int32_t page_no) {
  CheckNotMapPage(page_no);
  TMVRPageManager::RemovePage(session_id, page_no);
}

TMVRPage* TMVRDiskPageManager::GetPage(std::int32_t session_id, std::int32_t page_no, bool check_current,
                                       std::uint16_t expected_type) {
  CheckNotMapPage(page_no);
  return TMVRPageManager::GetPage(session_id, page_no, check_current, expected_type);
}

void TMVRDiskPageManager::Commit(std::int32_t session_id) {
  if (!HasPendingChanges(session_id)) return;
  if (!RetryLockDatabase()) throw EMVRException(kCommitLocked, "Database is locked");
  DatabaseLockScope unlock(*this);
  // Damaged maps refuse the commit before its first byte is written.
  if (const SessionEntry* session = FindSession(session_id))
    FreeSpace().CheckFreeable(session->removed_pages);
  ReadHeader();
  header_.state = kStateCommitting;
  WriteHeader(true);
  FreeSpace().KeepAllocations(session_id);
  TMVRPageManager::Commit(session_id);
  // The maps may have changed the header while pages were freed.
  ReadHeader();
  header_.commit_count = header_.commit_count == INT32_MAX ? 0 : header_.commit_count + 1;
  header_.state = kStateConsistent;
  WriteHeader(false);
}

}  // namespace mvr
