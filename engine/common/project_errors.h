// Native error codes of this implementation's own checks (bounds, overflow,
// limits), which the engine's published code tables do not cover. They live in
// 30900..30999, a range no published code uses. Each subsystem owns a block;
// add new codes inside your block only.
#pragma once

#include <cstdint>

namespace mvr::project_errors {

// --- common (30900..30909) ---
inline constexpr std::int32_t kArithmeticOverflow = 30900;  // "Arithmetic overflow: %s"
inline constexpr std::int32_t kValueOutOfRange = 30901;     // "Value out of range: %s"
inline constexpr std::int32_t kLengthOutOfBounds = 30902;   // "Length %d exceeds the %d bytes that remain"
inline constexpr std::int32_t kCannotResizeFile = 30903;  // "Cannot set the size of file %s to %d bytes: %s"
inline constexpr std::int32_t kOutOfMemory = 30904;       // "Cannot allocate %d bytes: out of memory"

// --- types and variants (30910..30919) ---
inline constexpr std::int32_t kConversionOutOfRange = 30910;  // "Value %s is out of range for data type '%s'"
inline constexpr std::int32_t kConversionNotSupported = 30911;  // "Cannot convert data type '%s' to '%s'"
inline constexpr std::int32_t kInvalidTextValue = 30912;     // "Cannot convert text '%s' to data type '%s'"
inline constexpr std::int32_t kVariantSizeMismatch = 30913;  // "Data size %d does not match data type '%s'"
inline constexpr std::int32_t kInvalidDeclaredSize = 30914;  // "Invalid size %d for data type '%s'"

// --- crypto (30920..30929) ---

// --- compression and compressed BLOB streams (30930..30949) ---
inline constexpr std::int32_t kInvalidBlobBlockSize = 30930;  // "Invalid compressed stream block size = %d"
// "Invalid compressed block header. Block = %d, CompressedSize = %d, UncompSize = %d, RecordSize = %d,
// BlockSize = %d"
inline constexpr std::int32_t kInvalidBlockHeader = 30931;
inline constexpr std::int32_t kInvalidBlockCount = 30932;  // "Invalid block count = %d"
inline constexpr std::int32_t kInvalidBlobSize = 30933;    // "Invalid stream size = %d"

// --- disk storage: file, header, pages, maps, internal files (30950..30979) ---
inline constexpr std::int32_t kPageSizeTooSmall = 30950;  // "Page size %d is below the minimum of %d bytes"
inline constexpr std::int32_t kExtentPageCountZero = 30951;  // "Extent page count 0 is not allowed"
inline constexpr std::int32_t kInvalidPageCounts =
    30952;  // "Invalid page counts in the database header: ..."
inline constexpr std::int32_t kInvalidHeaderAreaSize = 30953;  // "Invalid database header area: %s = %d"
inline constexpr std::int32_t kPageChainLoop = 30954;  // "Page chain from page %d loops or runs past ..."
inline constexpr std::int32_t kInternalFileSizeOutOfRange =
    30955;  // "Internal file at page %d: sizes ... out of range"
inline constexpr std::int32_t kDirectAccessPastEnd = 30956;  // "Transfer past the pages of internal file ..."
inline constexpr std::int32_t kMapPageFreed = 30957;         // "Cannot free map page %d"
// Replacement files (replacement_file.h, interrupt_cleanup.h)
inline constexpr std::int32_t kTargetNotRegularFile = 30958;  // "'%s' is not a regular file; it is not replaced"
inline constexpr std::int32_t kTargetIsInput = 30959;         // "'%s' and '%s' are the same file"
inline constexpr std::int32_t kReplacementFailed = 30960;     // "%s '%s': %s" (the system's error text)
inline constexpr std::int32_t kTemporaryNotRegistered = 30961;  // "Cannot register the temporary file '%s': %s"
// "The free-space maps offer page %d, but %s. Possible data corruption"
inline constexpr std::int32_t kAllocatedPageNotFree = 30975;
// "LastUsedPageNo %d lies below page %d that the %s names. Possible data corruption"
inline constexpr std::int32_t kLastUsedPageBelowNamed = 30976;
inline constexpr std::int32_t kIndexNameTaken = 30977;  // "Index '%s' already exists"
// "Temporary indexes are not available here": a manager without a temporary store
inline constexpr std::int32_t kTemporaryIndexesUnavailable = 30978;
// "Index '%s' is used by constraint '%s'; it is not dropped"
inline constexpr std::int32_t kIndexUsedByConstraint = 30979;
// Findings of the page accounting (verify), 30962..30968:
inline constexpr std::int32_t kPageOwnedTwice = 30962;     // "Page %d already belongs to %s"
inline constexpr std::int32_t kPageWrongKind = 30963;      // wrong type, owner table or a freed page
inline constexpr std::int32_t kPageOutOfPlace = 30964;     // outside the file, or a map page
inline constexpr std::int32_t kChainMalformed = 30965;     // internal file chain, head or tree shape
inline constexpr std::int32_t kPageNotMarkedUsed = 30966;  // owned page the free-space map marks free
inline constexpr std::int32_t kPageLeaked = 30967;         // used page nothing owns (a warning)
inline constexpr std::int32_t kHeaderPageCounts = 30968;   // TotalPageCount, LastUsedPageNo, file size
// Long BLOB values written page by page (blob_page_writer.h):
inline constexpr std::int32_t kPageNotWritableAhead = 30969;  // "Page %d cannot be written before its commit"
inline constexpr std::int32_t kBlobWriterAppendsOnly = 30970;  // "A BLOB value being stored only grows: ..."
// Findings of verify's record index check, 30971..30974:
inline constexpr std::int32_t kIndexEntryMissing = 30971;   // "Record (%d, %d) has no entry in the index"
inline constexpr std::int32_t kIndexEntryExtra = 30972;     // an entry naming no record, or a second one
inline constexpr std::int32_t kIndexEntryKeyWrong = 30973;  // an entry holding another key than its record's
inline constexpr std::int32_t kIndexCollationDiffers = 30974;  // text ordered by another collation (a warning)

// --- tables, B-trees, records, BLOBs (30980..30994) ---
inline constexpr std::int32_t kIndexPageMalformed = 30980;    // "Index page %d is malformed: %s"
inline constexpr std::int32_t kIndexTreeTooDeep = 30981;      // "Index tree deeper than %d levels at page %d"
inline constexpr std::int32_t kIndexKeysOutOfOrder = 30982;   // "Index keys do not ascend at page %d"
inline constexpr std::int32_t kIndexDuplicateKey = 30983;     // "Duplicate index key in page %d"
inline constexpr std::int32_t kIndexKeyNotFound = 30984;      // "Index key not found"
inline constexpr std::int32_t kIndexPageRevisited = 30985;    // "Index page %d is linked twice"
inline constexpr std::int32_t kMetadataMalformed = 30986;     // "Invalid table metadata: %s"
inline constexpr std::int32_t kIndexSearchTooLong = 30988;    // "Index search visits more than %d pages"
inline constexpr std::int32_t kRecordBufferTooSmall = 30987;  // "Record buffer of %d bytes, %d needed"
inline constexpr std::int32_t kReadPageIndexRoots = 30989;    // checked read of the page-index roots
inline constexpr std::int32_t kWritePageIndexRoots = 30990;   // checked write of the page-index roots
inline constexpr std::int32_t kBlobPageMalformed = 30992;     // "BLOB page %d is malformed: %s"
inline constexpr std::int32_t kLargeBlobMalformed = 30993;    // "Large BLOB at page %d is malformed: %s"
inline constexpr std::int32_t kTableStateTruncated = 30991;  // "Table state ends inside %s (size %d)"
// Retired: tables with indexes are written now; the number stays taken.
inline constexpr std::int32_t kIndexedTableReadOnly = 30994;  // "Table '%s' has indexes; ..."

// --- local engine and components (30995..30999) ---
inline constexpr std::int32_t kBlobValueNotStorable = 30995;  // "Cannot store the value of BLOB field #%d"
inline constexpr std::int32_t kIndexNameNotFound = 30996;     // "Index '%s' not found"
inline constexpr std::int32_t kCollationUnavailable = 30997;  // "Cannot open the collation of locale '%s'"
inline constexpr std::int32_t kCodePageUnknown = 30998;       // "Unknown code page '%s'"
inline constexpr std::int32_t kFilterSyntax = 30999;  // "Filter expression error at position %d: %s"

}  // namespace mvr::project_errors
