/*
 * Keeps the database file's changes in an overlay and commits them through a rollback journal, and
 * undoes a commit that a crash interrupted. Between commits, Write and SetSize open a unit: writes
 * wait in pending_, keyed by offset and never overlapping, held in memory or moved to a spill
 * file. Read lays them over the base file, which counts only up to the cut, and the bytes in
 * between read as zero. Commit writes a journal of checksummed records (the original bytes of each
 * changed range and a CRC of its new bytes), syncs it, changes the database, syncs, then zeroes
 * the journal header. RecoverFromJournal reads that journal. An empty one means nothing to do, a
 * torn one is dropped, one whose changes all reached the database is cleared, and any other is
 * rolled back. Byte 0 of the journal is locked by a commit and by recovery.
 */
#include "engine/storage/file/VRXJournal.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include <zlib.h>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/base/VRXInvariant.h"

namespace vrx {

namespace {

// These bytes open every valid header. ZeroHeader clears them to zero, which ParseJournal reads as
// an empty journal; any other mismatch counts as torn.
constexpr char kMagic[8] = {'V', 'R', 'X', 'J', 'O', 'U', 'R', 'N'};
constexpr uint16_t kFormatVersion = 1;
// Record flags: kHasOriginal means the record's original bytes follow its header in the body;
// kHasCheck means newCrc must match those bytes in the database after the commit.
constexpr uint8_t kHasOriginal = 1;
constexpr uint8_t kHasCheck = 2;
// Records stay small enough for their 32-bit length and for one read.
constexpr int64_t kMaxRecordLength = 1 << 20;

namespace hdr {
// Header byte offsets. The header CRC at 60 covers every byte before it, and the body follows the
// header at kJournalHeaderSize.
constexpr int kMagic = 0;
constexpr int kVersion = 8;
constexpr int kHeaderSize = 10;
constexpr int kSalt = 12;
constexpr int kOriginalSize = 16;
constexpr int kNewSize = 24;
constexpr int kRecordCount = 32;
constexpr int kBodySize = 40;
constexpr int kBodyCrc = 48;
constexpr int kHeaderCrc = 60;
}  // namespace hdr

// zlib's crc32 takes a uInt length, so large buffers go in chunks of at most 1 << 30 bytes.
// Passing the running value on gives the same CRC as one call over the whole buffer.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t count) {
  uLong value = crc;
  while (count > 0) {
    const auto piece = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    value = crc32(value, data, piece);
    data += piece;
    count -= piece;
  }
  return static_cast<uint32_t>(value);
}

// The body CRC is seeded from the salt, so it depends on the salt as well as on the bytes: equal
// bodies written by different commits get different checksums.
uint32_t SaltedSeed(uint32_t salt) {
  uint8_t bytes[4];
  bytes::StoreU32(bytes, salt);
  return Crc(0, bytes, 4);
}

// Reads exactly `count` bytes or reports EIO (a short read here means the
// file is shorter than it must be).
int ReadExactly(os::File& file, int64_t offset, uint8_t* buffer, size_t count) {
  // Any read error passes through unchanged; only a read that succeeds but stops short becomes
  // EIO.
  size_t done = 0;
  const int error = file.Read(offset, buffer, count, done);
  if (error != 0) return error;
  return done == count ? 0 : EIO;
}

// A record header in the body holds the offset as a u64 at 0, the length as a u32 at 8, the flags
// at 12 and newCrc at 16. `original` points into ParsedJournal::body, so it is valid only while
// that vector lives unchanged.
struct ParsedRecord {
  int64_t offset;
  uint32_t length;
  uint8_t flags;
  uint32_t newCrc;
  const uint8_t* original;  // into the journal body, or nullptr
};

struct ParsedJournal {
  int64_t originalSize = 0;
  int64_t newSize = 0;
  std::vector<uint8_t> body;
  std::vector<ParsedRecord> records;
};

enum class ParseResult { kEmpty, kTorn, kValid };

// Reads and checks the journal. kEmpty: no magic (never written, or
// invalidated); kTorn: something is there but a checksum or a bound fails.
ParseResult ParseJournal(os::File& journal, ParsedJournal& out, int& error) {
  // Checks run from cheap to costly: header length, magic, header CRC, version and header size,
  // bounds, then body CRC, and last the record structure.
  error = 0;
  uint8_t header[kJournalHeaderSize];
  size_t done = 0;
  error = journal.Read(0, header, sizeof header, done);
  // A failed read is reported as kEmpty, with the system error left in `error`.
  if (error != 0) return ParseResult::kEmpty;
  if (done < static_cast<size_t>(kJournalHeaderSize)) {
    // A journal shorter than its header was never completed.
    return done == 0 ? ParseResult::kEmpty : ParseResult::kTorn;
  }
  if (std::memcmp(header + hdr::kMagic, kMagic, sizeof kMagic) != 0) {
    const bool zero = std::all_of(header, header + sizeof kMagic, [](uint8_t b) { return b == 0; });
    return zero ? ParseResult::kEmpty : ParseResult::kTorn;
  }
  // The header CRC is checked before any header field is trusted.
  if (bytes::LoadU32(header + hdr::kHeaderCrc) != Crc(0, header, hdr::kHeaderCrc)) return ParseResult::kTorn;
  if (bytes::LoadU16(header + hdr::kVersion) != kFormatVersion ||
      bytes::LoadU16(header + hdr::kHeaderSize) != kJournalHeaderSize)
    return ParseResult::kTorn;
  const uint32_t salt = bytes::LoadU32(header + hdr::kSalt);
  out.originalSize = static_cast<int64_t>(bytes::LoadU64(header + hdr::kOriginalSize));
  out.newSize = static_cast<int64_t>(bytes::LoadU64(header + hdr::kNewSize));
  const uint32_t recordCount = bytes::LoadU32(header + hdr::kRecordCount);
  const uint64_t bodySize = bytes::LoadU64(header + hdr::kBodySize);
  // Each record takes at most its header plus kMaxRecordLength bytes. A body larger than
  // recordCount such records is torn, so a damaged size never resizes `body` past what the records
  // could fill.
  if (out.originalSize < 0 || out.newSize < 0 ||
      bodySize > static_cast<uint64_t>(recordCount) * (kJournalRecordHeaderSize + kMaxRecordLength))
    return ParseResult::kTorn;
  out.body.resize(bodySize);
  done = 0;
  error = journal.Read(kJournalHeaderSize, out.body.data(), out.body.size(), done);
  if (error != 0) return ParseResult::kTorn;
  if (done != out.body.size()) return ParseResult::kTorn;
  // Commit seeds bodyCrc the same way, from this salt, over every byte after the header.
  if (Crc(SaltedSeed(salt), out.body.data(), out.body.size()) != bytes::LoadU32(header + hdr::kBodyCrc))
    return ParseResult::kTorn;

  size_t pos = 0;
  out.records.clear();
  out.records.reserve(recordCount);
  for (uint32_t i = 0; i < recordCount; ++i) {
    // Each step checks what is left in the body before it reads, so a record never reaches past
    // the body's end.
    if (out.body.size() - pos < static_cast<size_t>(kJournalRecordHeaderSize)) return ParseResult::kTorn;
    const uint8_t* r = out.body.data() + pos;
    ParsedRecord record{};
    record.offset = static_cast<int64_t>(bytes::LoadU64(r));
    record.length = bytes::LoadU32(r + 8);
    record.flags = r[12];
    record.newCrc = bytes::LoadU32(r + 16);
    pos += kJournalRecordHeaderSize;
    if (record.offset < 0 || record.length > kMaxRecordLength) return ParseResult::kTorn;
    if ((record.flags & kHasOriginal) != 0) {
      if (out.body.size() - pos < record.length) return ParseResult::kTorn;
      record.original = out.body.data() + pos;
      pos += record.length;
    }
    out.records.push_back(record);
  }
  // The records must use up the body exactly; bytes left over make the journal torn.
  return pos == out.body.size() ? ParseResult::kValid : ParseResult::kTorn;
}

// True when the database already holds everything the journal's commit wrote.
bool CommitReachedDatabase(os::File& database, const ParsedJournal& journal) {
  // The size must already equal newSize. Then only records with kHasCheck are compared. Parts
  // beyond the new size have no check, so for a commit that shrank the file only the size shows
  // that it was done.
  int64_t size = 0;
  if (database.GetSize(size) != 0 || size != journal.newSize) return false;
  std::vector<uint8_t> buffer;
  for (const ParsedRecord& record : journal.records) {
    if ((record.flags & kHasCheck) == 0) continue;
    buffer.resize(record.length);
    if (ReadExactly(database, record.offset, buffer.data(), buffer.size()) != 0) return false;
    if (Crc(0, buffer.data(), buffer.size()) != record.newCrc) return false;
  }
  return true;
}

// Byte 0 of the journal file is held by a commit while it runs and by
// recovery while it reads and rolls back, so that an opener in another
// process never mistakes a commit in flight for an interrupted one. Only a
// conflict counts as failure: where locks are not supported there is
// nothing to wait for.
int LockJournal(os::File& journal, int attempts) {
  // Tries `attempts` times, 20 ms apart, sleeping only between tries: 5 attempts wait at most
  // about 80 ms. Only kLockConflict is retried. Success and every other error return 0. With
  // attempts of 0 or less it returns kLockConflict at once.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const int error = journal.Lock(0, 1);
    if (error != os::kLockConflict) return 0;
    if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return os::kLockConflict;
}

// Zeroes the whole header, magic included, so the journal parses as kEmpty. The body is left in
// the file.
int ZeroHeader(os::File& journal) {
  const uint8_t zeros[kJournalHeaderSize] = {};
  return journal.Write(0, zeros, sizeof zeros);
}

}  // namespace

// The journal sits beside the database: "a.db" gives "a.db-journal".
std::string JournalFileName(const std::string& databaseFileName) {
  return databaseFileName + "-journal";
}

// --- TVRXJournaledFile ---------------------------------------------------------

TVRXJournaledFile::TVRXJournaledFile(os::FileSystem& fileSystem,
                                     std::unique_ptr<os::File> database,
                                     std::string journalFileName)
    : fileSystem_(fileSystem),
      database_(std::move(database)),
      journalFileName_(std::move(journalFileName)) {
  // Each object draws a random salt base, which Commit combines with a counter for every commit.
  std::random_device device;
  saltBase_ = device();
}

TVRXJournaledFile::~TVRXJournaledFile() = default;

// Checks the invariants when the public operation that made it ends, on
// every way out.
class TVRXJournaledFile::InvariantGuard {
 public:
  // A negative `around` asks for the full check; otherwise only the writes near that offset are
  // checked.
  explicit InvariantGuard(const TVRXJournaledFile& file, int64_t around = -1)
      : file_(file), around_(around) {}
  ~InvariantGuard() {
    if (!kCheckInvariants) return;
    if (around_ >= 0)
      file_.CheckInvariantsAround(around_);
    else
      file_.CheckInvariants();
  }
  InvariantGuard(const InvariantGuard&) = delete;
  InvariantGuard& operator=(const InvariantGuard&) = delete;

 private:
  const TVRXJournaledFile& file_;
  int64_t around_;
};

// pending_ is ordered by offset, so one pass finds overlaps by comparing each start with the
// previous end. previousEnd starts at the lowest int64 so that the first write always passes.
void TVRXJournaledFile::CheckInvariants() const {
  constexpr const char* kUnit = "journaled file";
  int64_t previousEnd = std::numeric_limits<int64_t>::min();
  int64_t inMemory = 0;
  for (const auto& [offset, pending] : pending_) {
    CheckInvariant(pending.length > 0, kUnit, "an empty pending write");
    CheckInvariant(!pending.InMemory() || pending.bytes.size() == pending.length, kUnit,
                   "a pending write's bytes do not match its length");
    CheckInvariant(offset >= previousEnd, kUnit, "pending writes overlap");
    previousEnd = offset + static_cast<int64_t>(pending.length);
    CheckInvariant(previousEnd <= logicalSize_, kUnit, "a pending write passes the logical size");
    if (pending.InMemory()) inMemory += static_cast<int64_t>(pending.length);
  }
  CheckInvariant(inMemory == inMemoryBytes_, kUnit, "the bytes held in memory are miscounted");
  // Pending writes exist only inside a unit, or after broken_ was set by a WriteThrough whose
  // overlay update failed.
  CheckInvariant(unitOpen_ || broken_ || pending_.empty(), kUnit,
                 "writes are pending outside a unit");
  CheckInvariant(!unitOpen_ || cutTo_ <= baseSize_, kUnit, "the cut lies above the base size");
}

// A cheaper check for a single write: it looks at no more than four writes, starting up to two
// before the one at or under `offset`.
void TVRXJournaledFile::CheckInvariantsAround(int64_t offset) const {
  constexpr const char* kUnit = "journaled file";
  auto it = pending_.upper_bound(offset);
  for (int step = 0; step < 2 && it != pending_.begin(); ++step) --it;
  int64_t previousEnd = std::numeric_limits<int64_t>::min();
  for (int step = 0; step < 4 && it != pending_.end(); ++step, ++it) {
    CheckInvariant(it->second.length > 0, kUnit, "an empty pending write");
    CheckInvariant(it->first >= previousEnd, kUnit, "pending writes overlap");
    previousEnd = it->first + static_cast<int64_t>(it->second.length);
    CheckInvariant(previousEnd <= logicalSize_, kUnit, "a pending write passes the logical size");
  }
}

// Opens a unit lazily. The first change after a commit or discard reads the database size and
// makes base, logical size and cut equal to it; later calls in the unit return baseSize_
// unchanged. Write and SetSize call it before they change pending_ or the sizes.
int TVRXJournaledFile::BaseSize(int64_t& size) {
  if (unitOpen_) {
    size = baseSize_;
    return 0;
  }
  const int error = database_->GetSize(size);
  if (error != 0) return error;
  baseSize_ = size;
  logicalSize_ = size;
  cutTo_ = size;
  unitOpen_ = true;
  return 0;
}

template <typename Visit>
int TVRXJournaledFile::ForEachPendingOverlap(int64_t begin, int64_t end, Visit visit) {
  // Starts at the last write that begins at or before `begin`, because it can reach into the
  // range. For example, with writes at 0 (100 bytes) and 200, and begin 50, upper_bound finds 200,
  // the step back finds 0, and the visit covers [50,100).
  auto it = pending_.upper_bound(begin);
  if (it != pending_.begin()) --it;
  for (; it != pending_.end() && it->first < end; ++it) {
    const int64_t start = std::max(begin, it->first);
    const int64_t stop = std::min(end, it->first + static_cast<int64_t>(it->second.length));
    if (stop <= start) continue;
    if (const int error = visit(start, stop, it->first, it->second); error != 0) return error;
  }
  return 0;
}

// `from` is the offset inside the pending write. In-memory bytes are copied; spilled ones are read
// from the spill file at spillAt + from.
int TVRXJournaledFile::ReadPending(const Pending& pending, size_t from, uint8_t* buffer,
                                   size_t count) {
  if (pending.InMemory()) {
    std::memcpy(buffer, pending.bytes.data() + from, count);
    return 0;
  }
  return spill_->Read(pending.spillAt + static_cast<int64_t>(from), buffer, count);
}

int TVRXJournaledFile::WritePending(Pending& pending, size_t from, const uint8_t* buffer,
                                    size_t count) {
  if (pending.InMemory()) {
    std::memcpy(pending.bytes.data() + from, buffer, count);
    return 0;
  }
  return spill_->Write(pending.spillAt + static_cast<int64_t>(from), buffer, count);
}

// A negative budget becomes 0, and Write never spills with a budget of 0. The spill file is
// replaced only outside a unit, since pending writes point into it through spillAt.
void TVRXJournaledFile::SetSpillBudget(int64_t bytes, os::FileSystem& spillFileSystem) {
  spillBudget_ = std::max<int64_t>(bytes, 0);
  if (!unitOpen_) spill_ = std::make_unique<TVRXSpillFile>(spillFileSystem);
}

// Moves in-memory writes to the spill file in offset order. Swapping with an empty vector also
// frees the capacity. The first failed append stops the pass, and the writes not yet moved stay in
// memory.
void TVRXJournaledFile::SpillPending() {
  if (!spill_) return;
  for (auto& [offset, pending] : pending_) {
    if (!pending.InMemory()) continue;
    int64_t at = 0;
    // A write that cannot be spilled stays in memory.
    if (spill_->Append(pending.bytes.data(), pending.length, at) != 0) return;
    pending.spillAt = at;
    std::vector<uint8_t>().swap(pending.bytes);
    inMemoryBytes_ -= static_cast<int64_t>(pending.length);
  }
}

void TVRXJournaledFile::ClearPending() {
  pending_.clear();
  inMemoryBytes_ = 0;
  if (spill_) spill_->Reset();
}

// In-memory writes go straight from their bytes. Spilled writes that follow each other are
// gathered into one buffer and written together. For example, spilled writes of 4096 bytes at 0
// and 4096 become one write of 8192 at 0, as long as that fits PieceSize(). A single spilled write
// larger than a piece still goes out as one run.
int TVRXJournaledFile::WritePendingToDatabase() {
  // Spilled writes next to each other (pages written in ascending order)
  // are copied in runs of about a piece.
  std::vector<uint8_t> run;
  int64_t runAt = 0;
  auto flushRun = [&]() -> int {
    if (run.empty()) return 0;
    const int error = database_->Write(runAt, run.data(), run.size());
    run.clear();
    return error;
  };
  for (const auto& [offset, pending] : pending_) {
    if (pending.InMemory()) {
      // An in-memory write ends the current run: the run is written first, then this write.
      if (const int error = flushRun(); error != 0) return error;
      if (const int error = database_->Write(offset, pending.bytes.data(), pending.length);
          error != 0)
        return error;
      continue;
    }
    // The run is written out when this write does not continue it, or when adding it would pass
    // PieceSize().
    if (!run.empty() && (runAt + static_cast<int64_t>(run.size()) != offset ||
                         run.size() + pending.length > PieceSize()))
      if (const int error = flushRun(); error != 0) return error;
    if (run.empty()) runAt = offset;
    const size_t at = run.size();
    run.resize(at + pending.length);
    if (const int error = spill_->Read(pending.spillAt, run.data() + at, pending.length);
        error != 0)
      return error;
  }
  return flushRun();
}

// Removes [begin,end) from the pending writes. Writes wholly inside are dropped; a write that
// crosses an edge keeps its outside parts as writes of their own. For example, a write at 100 of
// 100 bytes trimmed by [150,170) leaves [100,150) at 100 and [170,200) at 170.
void TVRXJournaledFile::TrimPending(int64_t begin, int64_t end) {
  auto it = pending_.upper_bound(begin);
  if (it != pending_.begin()) --it;
  std::vector<std::pair<int64_t, Pending>> pieces;
  // [from, to) of the write `whole` that begins at `start`, as a write of
  // its own.
  auto piece = [](const Pending& whole, int64_t start, int64_t from, int64_t to) {
    Pending part;
    part.length = static_cast<size_t>(to - from);
    if (whole.InMemory())
      part.bytes.assign(whole.bytes.begin() + (from - start), whole.bytes.begin() + (to - start));
    else
      part.spillAt = whole.spillAt + (from - start);
    return part;
  };
  while (it != pending_.end() && it->first < end) {
    const int64_t start = it->first;
    const int64_t stop = start + static_cast<int64_t>(it->second.length);
    if (stop <= begin) {
      ++it;
      continue;
    }
    if (start < begin) pieces.emplace_back(start, piece(it->second, start, start, begin));
    if (stop > end) pieces.emplace_back(end, piece(it->second, start, end, stop));
    // The whole write leaves the in-memory count here, and its kept pieces are added back below.
    if (it->second.InMemory()) inMemoryBytes_ -= static_cast<int64_t>(it->second.length);
    it = pending_.erase(it);
  }
  // Pieces are inserted only after the loop. The left piece keeps the key of the write it came
  // from, and emplace would not replace that entry while it still exists.
  for (auto& [at, part] : pieces) {
    if (part.InMemory()) inMemoryBytes_ += static_cast<int64_t>(part.length);
    pending_.emplace(at, std::move(part));
  }
}

// Fills the buffer with zeros, reads the base file only below min(end, cut, base size), then lays
// pending writes over it. For example, with a base of 1000, SetSize(500) then SetSize(800) gives
// cut 500; reading [400,800) returns base bytes for 400–500 and zeros above. A short base read
// leaves zeros too.
int TVRXJournaledFile::ReadLogical(int64_t offset, uint8_t* buffer, size_t count) {
  std::memset(buffer, 0, count);
  const int64_t end = offset + static_cast<int64_t>(count);
  const int64_t baseEnd = std::min({end, cutTo_, baseSize_});
  if (baseEnd > offset) {
    size_t done = 0;
    const int error =
        database_->Read(offset, buffer, static_cast<size_t>(baseEnd - offset), done);
    if (error != 0) return error;
  }
  return ForEachPendingOverlap(
      offset, end, [&](int64_t start, int64_t stop, int64_t writeOffset, const Pending& pending) {
        return ReadPending(pending, static_cast<size_t>(start - writeOffset),
                           buffer + (start - offset), static_cast<size_t>(stop - start));
      });
}

// Outside a unit the database is read directly. Inside one, reads are clamped to the logical size,
// so a read at or past it returns 0 with done 0. done is set only on success.
int TVRXJournaledFile::Read(int64_t offset, void* buffer, size_t count, size_t& done) {
  done = 0;
  if (broken_) return EIO;
  if (!unitOpen_) return database_->Read(offset, buffer, count, done);
  if (offset < 0) return EINVAL;
  const int64_t available = std::max<int64_t>(0, logicalSize_ - offset);
  const auto n = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(count)));
  if (n == 0) return 0;
  const int error = ReadLogical(offset, static_cast<uint8_t*>(buffer), n);
  if (error == 0) done = n;
  return error;
}

int TVRXJournaledFile::Write(int64_t offset, const void* buffer, size_t count) {
  const InvariantGuard guard(*this, std::max<int64_t>(offset, 0));
  if (broken_) return EIO;
  if (offset < 0) return EINVAL;
  if (count == 0) return 0;
  int64_t ignored = 0;
  // Opens the unit if this is its first change.
  if (const int error = BaseSize(ignored); error != 0) return error;
  const int64_t end = offset + static_cast<int64_t>(count);
  // The new write replaces any parts of older writes it covers, which keeps pending writes from
  // overlapping.
  TrimPending(offset, end);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  Pending pending;
  pending.bytes.assign(bytes, bytes + count);
  pending.length = count;
  pending_.emplace(offset, std::move(pending));
  inMemoryBytes_ += static_cast<int64_t>(count);
  logicalSize_ = std::max(logicalSize_, end);
  // When the budget is exceeded, every in-memory write is spilled, this one included.
  if (spillBudget_ > 0 && inMemoryBytes_ > spillBudget_) SpillPending();
  return 0;
}

int TVRXJournaledFile::GetSize(int64_t& size) {
  if (broken_) return EIO;
  if (unitOpen_) {
    size = logicalSize_;
    return 0;
  }
  return database_->GetSize(size);
}

int TVRXJournaledFile::SetSize(int64_t size) {
  const InvariantGuard guard(*this);
  if (broken_) return EIO;
  if (size < 0) return EINVAL;
  int64_t ignored = 0;
  if (const int error = BaseSize(ignored); error != 0) return error;
  // Shrinking drops every pending byte at or above the new size.
  if (size < logicalSize_) TrimPending(size, std::numeric_limits<int64_t>::max());
  // The cut only moves down, so after a shrink and a later grow the old base bytes above the cut
  // read as zero, not as their former contents.
  cutTo_ = std::min(cutTo_, size);
  logicalSize_ = size;
  return 0;
}

// Locks go to the database file, not to the journal.
int TVRXJournaledFile::Lock(int64_t offset, int64_t length) {
  return database_->Lock(offset, length);
}
int TVRXJournaledFile::Unlock(int64_t offset, int64_t length) {
  return database_->Unlock(offset, length);
}
int TVRXJournaledFile::Probe(int64_t offset, int64_t length, bool& lockedByOther) {
  return database_->Probe(offset, length, lockedByOther);
}
bool TVRXJournaledFile::Writable() const { return database_->Writable(); }

// Uncommitted changes are discarded, not committed. The journal file is closed but left on disk.
int TVRXJournaledFile::Close() {
  Discard();
  if (journal_) {
    journal_->Close();
    journal_.reset();
  }
  return database_->Close();
}

void TVRXJournaledFile::Discard() {
  const InvariantGuard guard(*this);
  ClearPending();
  unitOpen_ = false;
}

// broken_ stays set, so every later Read, Write, SetSize and Commit returns EIO.
void TVRXJournaledFile::Abandon() {
  Discard();
  broken_ = true;
}

// A unit stays open from its first change until Commit or Discard, even if the changes would leave
// the file as it was.
bool TVRXJournaledFile::HasPendingChanges() const { return unitOpen_; }

// Refused while broken or while a unit is open. Resetting the flags makes the next OpenJournal
// sync the directory again, and a journal that is already gone counts as removed.
bool TVRXJournaledFile::RemoveJournal() {
  if (broken_ || unitOpen_) return false;
  if (journal_) {
    journal_->Close();
    journal_.reset();
  }
  journalEntryDurable_ = false;
  invalidationUnsynced_ = false;
  if (!fileSystem_.Exists(journalFileName_)) return true;
  return fileSystem_.Remove(journalFileName_) == 0;
}

int TVRXJournaledFile::WriteThrough(int64_t offset, const void* buffer, size_t count) {
  const InvariantGuard guard(*this, std::max<int64_t>(offset, 0));
  if (broken_) return EIO;
  if (count == 0) return 0;
  // An earlier invalidation that was not synced is synced first. Otherwise, after a crash, a stale
  // journal could still be on disk and roll back the bytes written here.
  if (invalidationUnsynced_) {
    TVRXCommitStats ignored;
    if (const int error = Invalidate(true, ignored); error != 0) return error;
  }
  if (const int error = database_->Write(offset, buffer, count); error != 0) return error;
  // Inside a unit, the overlay has to show the bytes just written.
  if (unitOpen_) {
    // Keep the overlay coherent: pending bytes of this range take the new
    // value, and the base bytes below the cut are what reads will see.
    const int64_t end = offset + static_cast<int64_t>(count);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const int error = ForEachPendingOverlap(
        offset, end, [&](int64_t start, int64_t stop, int64_t writeOffset, Pending& pending) {
          return WritePending(pending, static_cast<size_t>(start - writeOffset),
                              bytes + (start - offset), static_cast<size_t>(stop - start));
        });
    // The file holds the new bytes while a pending copy of them keeps the
    // old ones: nothing can be relied on any more.
    if (error != 0) {
      broken_ = true;
      return error;
    }
    if (end > baseSize_) {
      // Bytes written past the old end become part of the base file.
      if (cutTo_ == baseSize_) cutTo_ = end;
      baseSize_ = end;
      logicalSize_ = std::max(logicalSize_, end);
    }
  }
  return 0;
}

int TVRXJournaledFile::OpenJournal(TVRXCommitStats& stats) {
  // The journal is opened once per object and created only when absent. A null handle with no
  // error code becomes EIO.
  if (!journal_) {
    os::OpenOptions options;
    options.write = true;
    const bool existed = fileSystem_.Exists(journalFileName_);
    options.create = !existed;
    int error = 0;
    journal_ = fileSystem_.Open(journalFileName_, options, error);
    if (!journal_) return error != 0 ? error : EIO;
  }
  if (!journalEntryDurable_ && syncs_) {
    // The journal's directory entry must be durable before the database
    // relies on the journal. Once per open file, even when the journal was
    // already there: whoever created it may have died before this sync. A
    // failed sync is tried again by the next commit.
    ++stats.syncs;
    if (const int error = fileSystem_.SyncDirectory(os::DirectoryOf(journalFileName_));
        error != 0)
      return error;
    journalEntryDurable_ = true;
  }
  return 0;
}

// Without an open journal there is nothing to invalidate. invalidationUnsynced_ is set when
// zeroing failed or was not synced, and WriteThrough then syncs it first.
int TVRXJournaledFile::Invalidate(bool sync, TVRXCommitStats& stats) {
  if (!journal_) return 0;
  int error = ZeroHeader(*journal_);
  if (error == 0 && sync) {
    error = journal_->Sync();
    ++stats.syncs;
  }
  invalidationUnsynced_ = error != 0 || !sync;
  return error;
}

// Restores the old size first, then the original images from the journal. An originalAt of 0 means
// no image: a real image never starts at 0, where the header sits. The database is synced before
// the journal is invalidated.
int TVRXJournaledFile::RollBack(int64_t originalSize, const std::vector<Interval>& intervals,
                                const std::vector<int64_t>& originalAt) {
  int error = database_->SetSize(originalSize);
  std::vector<uint8_t> image;
  for (size_t i = 0; error == 0 && i < intervals.size(); ++i) {
    if (originalAt[i] == 0) continue;
    image.resize(static_cast<size_t>(intervals[i].end - intervals[i].begin));
    error = ReadExactly(*journal_, originalAt[i], image.data(), image.size());
    if (error == 0) error = database_->Write(intervals[i].begin, image.data(), image.size());
  }
  if (error == 0 && syncs_) error = database_->Sync();
  TVRXCommitStats ignored;
  if (error == 0) error = Invalidate(syncs_, ignored);
  return error;
}

// Works in three steps: a, b and c below. With no open unit it returns 0 and records empty stats.
int TVRXJournaledFile::Commit() {
  const InvariantGuard guard(*this);
  if (broken_) return EIO;
  lastCommit_ = TVRXCommitStats{};
  if (!unitOpen_) return 0;

  int64_t originalSize = 0;
  if (const int error = database_->GetSize(originalSize); error != 0) return error;
  const int64_t newSize = logicalSize_;
  // Cuts above the old size change nothing of the old file.
  const int64_t cut = std::min(cutTo_, originalSize);

  // Every byte range the commit changes: the pending writes, and the bytes
  // of the old file that a cut removes or replaces with zeros.
  std::vector<Interval> ranges;
  ranges.reserve(pending_.size() + 1);
  // gapFrom walks the old bytes from the cut to the old size, and the stretches no pending write
  // covers become ranges too. For example, with an old size of 1000, cut 600 and a write
  // [700,800), the ranges are [600,700), [700,800) and [800,1000). A write below the cut is added
  // as it is.
  int64_t gapFrom = cut;
  for (const auto& [offset, pending] : pending_) {
    const int64_t end = offset + static_cast<int64_t>(pending.length);
    if (gapFrom < originalSize && offset > gapFrom)
      ranges.push_back({gapFrom, std::min(offset, originalSize)});
    if (end > gapFrom) gapFrom = std::max(gapFrom, end);
    ranges.push_back({offset, end});
  }
  if (gapFrom < originalSize) ranges.push_back({gapFrom, originalSize});
  // Ranges are sorted by start so records follow the order of the file.
  std::sort(ranges.begin(), ranges.end(),
            [](const Interval& a, const Interval& b) { return a.begin < b.begin; });

  // Split at the old and the new end and into pieces a record can hold.
  std::vector<Interval> intervals;
  intervals.reserve(ranges.size());
  for (const Interval& range : ranges) {
    int64_t pos = range.begin;
    while (pos < range.end) {
      // Pieces hold at most kMaxRecordLength bytes and stop at the old and the new size, so each
      // lies wholly below or wholly above each end. For example, with old size 1000, new size 1500
      // and range [900,1200), the pieces are [900,1000) with an image and a check, and [1000,1200)
      // with a check only.
      int64_t stop = std::min(range.end, pos + kMaxRecordLength);
      if (pos < originalSize && stop > originalSize) stop = originalSize;
      if (pos < newSize && stop > newSize) stop = newSize;
      intervals.push_back({pos, stop});
      pos = stop;
    }
  }
  // Frees the ranges, which are no longer needed.
  ranges = {};

  TVRXCommitStats stats;
  stats.records = static_cast<int>(intervals.size());

  // a. The journal, durable before the database is touched.
  if (const int error = OpenJournal(stats); error != 0) return error;
  // The lock is held until the Unlock guard's destructor runs, on every return that follows.
  if (const int error = LockJournal(*journal_, kJournalLockAttempts); error != 0) return error;
  struct Unlock {
    os::File& file;
    ~Unlock() { file.Unlock(0, 1); }
  } unlock{*journal_};

  // The journal is built in pieces of about PieceSize() bytes. A journal that
  // fits in one piece goes out in one write, header first; a longer one is
  // written from its start with the header zero (no journal to recovery
  // until the header is written last). The original images also serve an
  // immediate rollback (originalAt: where each starts in the journal file,
  // 0 for none).
  const uint32_t salt = saltBase_ + (++saltCounter_) * 0x9E3779B9u;
  uint32_t bodyCrc = SaltedSeed(salt);
  std::vector<int64_t> originalAt(intervals.size(), 0);
  // The first piece starts with header-sized zero bytes, the place where the header goes.
  std::vector<uint8_t> piece(kJournalHeaderSize, 0);
  int64_t pieceAt = 0;  // where `piece` goes in the journal file
  std::vector<uint8_t> scratch;
  auto writePiece = [&]() -> int {
    // The header bytes of the first piece are left out of the body CRC.
    const size_t bodyFrom = pieceAt == 0 ? kJournalHeaderSize : 0;
    bodyCrc = Crc(bodyCrc, piece.data() + bodyFrom, piece.size() - bodyFrom);
    const int error = journal_->Write(pieceAt, piece.data(), piece.size());
    pieceAt += static_cast<int64_t>(piece.size());
    piece.clear();
    return error;
  };
  for (size_t i = 0; i < intervals.size(); ++i) {
    const Interval& interval = intervals[i];
    const auto length = static_cast<size_t>(interval.end - interval.begin);
    const size_t recordAt = piece.size();
    piece.resize(recordAt + kJournalRecordHeaderSize);
    uint8_t flags = 0;
    uint32_t newCrc = 0;
    if (interval.end <= originalSize) {
      flags |= kHasOriginal;
      const size_t imageAt = piece.size();
      // originalAt is an absolute position in the journal file, used by RollBack.
      originalAt[i] = pieceAt + static_cast<int64_t>(imageAt);
      piece.resize(imageAt + length);
      if (const int error = ReadExactly(*database_, interval.begin, piece.data() + imageAt, length);
          error != 0)
        return error;
    }
    // Only bytes that exist after the commit get a check.
    if (interval.end <= newSize) {
      flags |= kHasCheck;
      // Most intervals are exactly one pending write: checksum it in place.
      const auto exact = pending_.find(interval.begin);
      // Otherwise ReadLogical assembles the bytes from the base, the zeros and parts of pending
      // writes.
      if (exact != pending_.end() && exact->second.length == length && exact->second.InMemory()) {
        newCrc = Crc(0, exact->second.bytes.data(), length);
      } else {
        scratch.resize(length);
        if (const int error = ReadLogical(interval.begin, scratch.data(), length); error != 0)
          return error;
        newCrc = Crc(0, scratch.data(), length);
      }
    }
    uint8_t* record = piece.data() + recordAt;
    bytes::StoreU64(record, static_cast<uint64_t>(interval.begin));
    bytes::StoreU32(record + 8, static_cast<uint32_t>(length));
    record[12] = flags;
    bytes::StoreU32(record + 16, newCrc);
    // A full piece is written at once; after that the header can no longer share the first piece.
    if (piece.size() >= PieceSize())
      if (const int error = writePiece(); error != 0) return error;
  }
  const int64_t journalSize = pieceAt + static_cast<int64_t>(piece.size());
  const bool headerInPiece = pieceAt == 0;
  // A journal written in pieces writes its last partial piece here, and writePiece adds it to the
  // CRC. A single-piece journal only adds its body to the CRC now.
  if (!headerInPiece && !piece.empty())
    if (const int error = writePiece(); error != 0) return error;
  if (headerInPiece)
    bodyCrc = Crc(bodyCrc, piece.data() + kJournalHeaderSize, piece.size() - kJournalHeaderSize);
  uint8_t header[kJournalHeaderSize] = {};
  std::memcpy(header + hdr::kMagic, kMagic, sizeof kMagic);
  bytes::StoreU16(header + hdr::kVersion, kFormatVersion);
  bytes::StoreU16(header + hdr::kHeaderSize, kJournalHeaderSize);
  bytes::StoreU32(header + hdr::kSalt, salt);
  bytes::StoreU64(header + hdr::kOriginalSize, static_cast<uint64_t>(originalSize));
  bytes::StoreU64(header + hdr::kNewSize, static_cast<uint64_t>(newSize));
  bytes::StoreU32(header + hdr::kRecordCount, static_cast<uint32_t>(intervals.size()));
  // The body size is everything after the header, the same size ParseJournal reads back.
  bytes::StoreU64(header + hdr::kBodySize, static_cast<uint64_t>(journalSize - kJournalHeaderSize));
  bytes::StoreU32(header + hdr::kBodyCrc, bodyCrc);
  bytes::StoreU32(header + hdr::kHeaderCrc, Crc(0, header, hdr::kHeaderCrc));
  stats.journalBytes = journalSize;

  int error = 0;
  // One piece means one write with the header in its reserved bytes. Otherwise the header is
  // written last, over the zeros at offset 0, so until then recovery sees no journal.
  if (headerInPiece) {
    std::memcpy(piece.data(), header, sizeof header);
    error = journal_->Write(0, piece.data(), piece.size());
  } else {
    error = journal_->Write(0, header, sizeof header);
  }
  piece = {};
  if (error == 0 && syncs_) {
    error = journal_->Sync();
    ++stats.syncs;
  }
  // Pending writes and the unit are kept, so a failure here leaves both the database and the unit
  // as they were.
  if (error != 0) return error;  // the database is untouched
  // The new header replaces any earlier invalidation that was not synced.
  invalidationUnsynced_ = false;

  // b. The database in place.
  if (cut < originalSize) error = database_->SetSize(cut);
  if (error == 0 && newSize != cut) error = database_->SetSize(newSize);
  if (error == 0) error = WritePendingToDatabase();
  if (error == 0 && syncs_) {
    error = database_->Sync();
    ++stats.syncs;
  }
  if (error != 0) {
    // A failed rollback marks the file broken, and later calls return EIO.
    if (RollBack(originalSize, intervals, originalAt) != 0) broken_ = true;
    return error;
  }

  // c. The journal no longer applies. A failure here is no failure of the
  // commit: recovery sees that the commit is complete.
  Invalidate(shared_ && syncs_, stats);
  ClearPending();
  unitOpen_ = false;
  // lastCommit_ is reset at the start of each Commit and filled only here, after success.
  lastCommit_ = stats;
  return 0;
}

// --- recovery -------------------------------------------------------------------

TVRXRecovery RecoverFromJournal(os::FileSystem& fileSystem, const std::string& databaseFileName,
                                os::File& database, int lockAttempts) {
  // Decides the state from the journal: no journal, torn, complete or interrupted. Only an
  // interrupted commit changes the database.
  const std::string journalName = JournalFileName(databaseFileName);
  if (!fileSystem.Exists(journalName)) return TVRXRecovery::rNoJournal;
  const bool writable = database.Writable();
  os::OpenOptions options;
  // The journal is opened for writing only when the database is, and only then can recovery clear
  // it.
  options.write = writable;
  int error = 0;
  auto journal = fileSystem.Open(journalName, options, error);
  if (!journal) {
    if (error == ENOENT) return TVRXRecovery::rNoJournal;
    throw EVRXException(
        "Cannot read journal file '%s' of database file '%s'. Error code: %d. ErrorMessage: %s",
        {journalName, databaseFileName, error, os::ErrorText(error)}, kJournalRecoveryError);
  }
  // Waits for a commit that is still running in another process instead of taking it for an
  // interrupted one.
  if (LockJournal(*journal, lockAttempts) != 0) throw EVRXException("Database is locked", 20230);
  ParsedJournal parsed;
  const ParseResult result = ParseJournal(*journal, parsed, error);
  if (result == ParseResult::kEmpty) return TVRXRecovery::rNoJournal;
  if (result == ParseResult::kTorn) {
    // Torn while it was written: the database was not yet touched.
    if (writable) ZeroHeader(*journal);
    return TVRXRecovery::rDiscarded;
  }
  // A complete commit only needs its journal cleared; the header is synced only when zeroing
  // succeeded, and both results are ignored.
  if (CommitReachedDatabase(database, parsed)) {
    if (writable && ZeroHeader(*journal) == 0) journal->Sync();
    return TVRXRecovery::rCompleted;
  }
  // Rolling back needs write access, which a read-only opener lacks.
  if (!writable)
    throw EVRXException(
        "Cannot open database file '%s' read-only: its journal '%s' holds an interrupted "
        "commit that must be rolled back first. Open the database once with write access",
        {databaseFileName, journalName}, kJournalReadOnlyError);

  // The old size is restored first. Bytes above it had no image and disappear with the resize;
  // then each image is written back in record order.
  error = database.SetSize(parsed.originalSize);
  for (size_t i = 0; error == 0 && i < parsed.records.size(); ++i) {
    const ParsedRecord& record = parsed.records[i];
    if (record.original != nullptr)
      error = database.Write(record.offset, record.original, record.length);
  }
  // The database is synced before the journal is cleared. A crash in between leaves a valid
  // journal, and the rollback simply runs again.
  if (error == 0) error = database.Sync();
  if (error == 0) error = ZeroHeader(*journal);
  if (error == 0) error = journal->Sync();
  if (error != 0)
    throw EVRXException(
        "Cannot roll back the interrupted commit of database file '%s' from journal '%s'. "
        "Error code: %d. ErrorMessage: %s",
        {databaseFileName, journalName, error, os::ErrorText(error)}, kJournalRecoveryError);
  return TVRXRecovery::rRolledBack;
}

}  // namespace vrx
