#include "core/archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/console_writer.h"
#include "core/log.h"
#include "platform/temp_file.h"
#include "script/binding/binding.h"

namespace fs = std::filesystem;
using platform::TempFile;

const char ARCHIVE_TAG[5] = {'v', 'o', 'k', '_', 'z'};
const char ARCHIVE_TEMP_TAG[5] = {'v', 'o', 'k', 't', 'z'};

namespace {

constexpr std::size_t PIECE_SIZE = 0x8000;
// The writer's scratch file is its own; the archive is made as any new file.
constexpr unsigned PRIVATE_FILE_MODE = 0600;
constexpr unsigned ARCHIVE_FILE_MODE = 0644;
constexpr unsigned NEW_FILE_MODE = 0666;
// The most bytes one byte of a deflate stream can stand for (a 258-byte
// match in two one-bit codes), and the few a stream may start with.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr std::uint64_t DEFLATE_MAX_EXTRA = 258;

// Whether compressed bytes can inflate to the stated size at all.
bool StatedSizeFits(std::uint32_t compressedSize, std::uint32_t uncompressedSize) {
  return uncompressedSize <= compressedSize * DEFLATE_MAX_RATIO + DEFLATE_MAX_EXTRA;
}

std::string Decimal(std::uint64_t value) { return std::to_string(value); }

// The folder an archive's names are relative to.
fs::path ArchiveFolder(const std::string& archivePath) {
  const fs::path folder = fs::path(archivePath).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool WriteAll(std::FILE* file, const void* bytes, std::size_t size) {
  return size == 0 || std::fwrite(bytes, 1, size, file) == size;
}

bool WriteU16(std::FILE* file, std::uint32_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return WriteAll(file, bytes, sizeof bytes);
}

bool WriteU32(std::FILE* file, std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return WriteAll(file, bytes, sizeof bytes);
}

std::uint64_t LastWriteTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtime) & 0xFFFFFFFFu;
}

bool BeginsWithTempTag(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[sizeof ARCHIVE_TEMP_TAG] = {};
  const bool tagged = std::fread(head, 1, sizeof head, file) == sizeof head &&
                      std::memcmp(head, ARCHIVE_TEMP_TAG, sizeof head) == 0;
  std::fclose(file);
  return tagged;
}

// A stored name as a path: archives made on the kit's own platform separate
// their folders with backslashes.
fs::path EntryPath(const std::string& name) {
  std::string generic = name;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  return fs::path(generic);
}

// A stored name may only name a file below the archive's folder.
bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const fs::path path = EntryPath(name);
  if (path.is_absolute() || path.has_root_path()) return false;
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  return !path.filename().empty();
}

// True when inner is base itself or lies below it (both canonical).
bool IsWithin(const fs::path& base, const fs::path& inner) {
  auto b = base.begin();
  auto i = inner.begin();
  for (; b != base.end(); ++b, ++i) {
    if (i == inner.end() || *i != *b) return false;
  }
  return true;
}

// The destination of a stored name, its parent folders made; empty when the
// name would lead out of the folder (also through a linked subfolder).
fs::path PrepareDestination(const fs::path& folder, const std::string& name) {
  if (!IsSafeEntryName(name)) return {};
  std::error_code error;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error) return {};
  const fs::path destination = base / EntryPath(name).lexically_normal();
  // The part of the path that exists is resolved before any folder is made:
  // a linked subfolder that leads out gets nothing made below it. What does
  // not exist yet holds no link and no "..", so it stays where it is named.
  const fs::path planned = fs::weakly_canonical(destination.parent_path(), error);
  if (error || !IsWithin(base, planned)) return {};
  fs::create_directories(destination.parent_path(), error);
  if (error) return {};
  const fs::path parent = fs::canonical(destination.parent_path(), error);
  if (error || !IsWithin(base, parent)) return {};
  if (fs::is_symlink(fs::symlink_status(destination, error))) return {};
  return parent / destination.filename();
}

// Relative names of the list's files, in order; false (logged) when a file
// does not lie below the archive's folder or is the archive itself (its
// old contents would be packed into the new one).
bool RelativeNames(const std::vector<ArchiveEntry>& list, const std::string& archivePath, const fs::path& folder,
                   std::vector<std::string>& names) {
  const fs::path base = fs::absolute(folder).lexically_normal();
  for (const ArchiveEntry& entry : list) {
    const fs::path relative = fs::absolute(entry.name).lexically_normal().lexically_relative(base);
    if (relative.empty() || !IsSafeEntryName(relative.string())) {
      WriteProgramLog("Error creating archive: " + entry.name + " is not below " + folder.string(), LOG_INFO, false);
      return false;
    }
    std::error_code notThere;
    if (fs::equivalent(entry.name, archivePath, notThere)) {
      WriteProgramLog("Error creating archive: " + entry.name + " is the archive itself", LOG_INFO, false);
      return false;
    }
    names.push_back(relative.string());
  }
  return true;
}

// Deflates one open file into temp, filling the entry's sizes.
bool CompressOne(z_stream& stream, std::FILE* input, std::FILE* temp, ArchiveEntry& entry) {
  unsigned char in[PIECE_SIZE];
  unsigned char out[PIECE_SIZE];
  std::uint64_t total = 0;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t read = std::fread(in, 1, sizeof in, input);
    if (std::ferror(input)) return false;
    total += read;
    if (total > std::numeric_limits<std::uint32_t>::max()) return false;
    flush = std::feof(input) ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = in;
    stream.avail_in = static_cast<uInt>(read);
    do {
      stream.next_out = out;
      stream.avail_out = sizeof out;
      if (deflate(&stream, flush) == Z_STREAM_ERROR) return false;
      if (!WriteAll(temp, out, sizeof out - stream.avail_out)) return false;
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  if (stream.total_out > std::numeric_limits<std::uint32_t>::max()) return false;
  entry.uncompressedSize = static_cast<std::uint32_t>(total);
  entry.compressedSize = static_cast<std::uint32_t>(stream.total_out);
  return true;
}

bool CopyBytes(std::FILE* from, std::FILE* to, std::uint32_t count) {
  unsigned char piece[PIECE_SIZE];
  while (count > 0) {
    const std::size_t want = count < sizeof piece ? count : sizeof piece;
    if (std::fread(piece, 1, want, from) != want || !WriteAll(to, piece, want)) return false;
    count -= static_cast<std::uint32_t>(want);
  }
  return true;
}

bool WriteArchive(std::FILE* archive, std::FILE* temp, const std::vector<ArchiveEntry>& list,
                  const std::vector<std::string>& names) {
  if (!WriteAll(archive, ARCHIVE_TAG, sizeof ARCHIVE_TAG)) return false;
  const unsigned char version = ARCHIVE_VERSION;
  if (!WriteAll(archive, &version, 1) || !WriteU16(archive, static_cast<std::uint32_t>(list.size()))) return false;
  if (std::fseek(temp, sizeof ARCHIVE_TEMP_TAG, SEEK_SET) != 0) return false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ArchiveEntry& entry = list[i];
    if (!WriteAll(archive, names[i].c_str(), names[i].size() + 1) ||
        !WriteU32(archive, static_cast<std::uint32_t>(entry.lastWriteTime)) ||
        !WriteU32(archive, entry.compressedSize) || !WriteU32(archive, entry.uncompressedSize) ||
        !CopyBytes(temp, archive, entry.compressedSize)) {
      return false;
    }
  }
  return true;
}

int ExtractArchiveForScript(const std::string& archivePath) { return vokExtractArchive(archivePath); }

}  // namespace

// ---- reader ----

ArchiveReader::ArchiveReader(const std::string& path) {
  if (inflateInit(&inflate_) != Z_OK) {
    WriteProgramLog("Failed to init archive reader for " + path, LOG_ERROR, false);
    return;
  }
  inflateReady_ = true;
  Open(path);
}

ArchiveReader::~ArchiveReader() {
  if (file_ != nullptr) std::fclose(file_);
  if (inflateReady_) inflateEnd(&inflate_);
}

int ArchiveReader::Open(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  path_ = fs::path(path).string();
  fileCount_ = 0;
  entriesRead_ = 0;
  pending_ = false;
  version_ = -1;
  file_ = std::fopen(path_.c_str(), "rb");
  if (file_ == nullptr) return 1;
  struct stat info {};
  fileSize_ = ::fstat(::fileno(file_), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  char tag[sizeof ARCHIVE_TAG] = {};
  if (std::fread(tag, 1, sizeof tag, file_) != sizeof tag || std::memcmp(tag, ARCHIVE_TAG, sizeof tag) != 0) return 1;
  const int version = std::fgetc(file_);
  if (version == EOF) return 1;
  version_ = version;
  if (version_ != ARCHIVE_VERSION) return 1;
  const int high = std::fgetc(file_);
  const int low = std::fgetc(file_);
  if (high == EOF || low == EOF) return 1;
  fileCount_ = (high << 8) | low;
  dataStart_ = std::ftell(file_);
  return 0;
}

bool ArchiveReader::HasMoreEntries() const { return file_ != nullptr && entriesRead_ < fileCount_; }

int ArchiveReader::SkipEntryData() {
  if (!pending_) return 0;
  if (std::fseek(file_, static_cast<long>(entry_.compressedSize), SEEK_CUR) != 0) return 1;
  pending_ = false;
  return 0;
}

bool ArchiveReader::ReadU32(std::uint32_t& value) {
  unsigned char bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes) return false;
  value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
          std::uint32_t{bytes[3]};
  return true;
}

void ArchiveReader::MarkDamaged() {
  entry_ = ArchiveEntry();
  pending_ = false;
  fileCount_ = entriesRead_;
}

ArchiveEntry ArchiveReader::ReadEntryHeader() {
  if (file_ == nullptr || SkipEntryData() != 0) {
    MarkDamaged();
    return entry_;
  }
  entry_ = ArchiveEntry();
  std::string name;
  for (;;) {
    const int c = std::fgetc(file_);
    if (c == EOF || name.size() > ARCHIVE_MAX_NAME) {
      MarkDamaged();
      return entry_;
    }
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  std::uint32_t time = 0;
  if (name.empty() || !ReadU32(time) || !ReadU32(entry_.compressedSize) || !ReadU32(entry_.uncompressedSize) ||
      !SizesFit()) {
    MarkDamaged();
    return entry_;
  }
  entry_.name = EntryPath(name).string();
  entry_.lastWriteTime = time;
  ++entriesRead_;
  pending_ = true;
  return entry_;
}

// The data must lie in the file, and its stated size must be one it can
// inflate to: no caller then sizes anything by a number the data cannot back.
// An entry without data is the exception: it reads as 0 bytes whatever it
// states, and its stated size is only reported.
bool ArchiveReader::SizesFit() const {
  const long at = std::ftell(file_);
  return at >= 0 && entry_.compressedSize <= fileSize_ - std::min<std::uint64_t>(fileSize_, at) &&
         (entry_.compressedSize == 0 || StatedSizeFits(entry_.compressedSize, entry_.uncompressedSize));
}

int ArchiveReader::ReadEntryData(std::uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  if (!pending_ && ReadEntryHeader().name.empty()) return -1;
  std::uint8_t* next = buffer;
  return InflateEntry([&next](const std::uint8_t* bytes, std::size_t count) {
    std::memcpy(next, bytes, count);
    next += count;
    return true;
  });
}

int ArchiveReader::InflateEntry(const InflateSink& sink) {
  const int result = InflatePieces(sink);
  // After a failure the file position lies somewhere inside the entry, so no
  // later header can be trusted.
  if (result < 0) MarkDamaged();
  return result;
}

int ArchiveReader::InflatePieces(const InflateSink& sink) {
  if (!inflateReady_ || inflateReset(&inflate_) != Z_OK) return Z_STREAM_ERROR;
  pending_ = false;
  if (entry_.compressedSize == 0) return 0;
  // The data is read only up to the entry's stated compressed size and
  // inflated through a piece buffer, so neither the next entry nor anything
  // past the stated size is ever touched, and memory stays one piece each way.
  unsigned char in[PIECE_SIZE];
  unsigned char out[PIECE_SIZE];
  std::uint32_t consumed = 0;
  std::uint32_t produced = 0;
  bool ended = false;
  while (!ended && consumed < entry_.compressedSize) {
    const std::uint32_t left = entry_.compressedSize - consumed;
    const std::size_t want = left < sizeof in ? left : sizeof in;
    const std::size_t got = std::fread(in, 1, want, file_);
    if (std::ferror(file_)) return -1;
    if (got == 0) break;
    consumed += static_cast<std::uint32_t>(got);
    inflate_.next_in = in;
    inflate_.avail_in = static_cast<uInt>(got);
    int result = Z_OK;
    do {
      inflate_.next_out = out;
      inflate_.avail_out = sizeof out;
      result = inflate(&inflate_, Z_NO_FLUSH);
      if (result == Z_NEED_DICT) return Z_DATA_ERROR;
      if (result == Z_DATA_ERROR || result == Z_STREAM_ERROR || result == Z_MEM_ERROR) return result;
      const std::size_t made = sizeof out - inflate_.avail_out;
      if (made > entry_.uncompressedSize - produced) return ARCHIVE_ENTRY_TOO_LARGE;
      if (made > 0 && !sink(out, made)) return -1;
      produced += static_cast<std::uint32_t>(made);
      if (result == Z_STREAM_END) ended = true;
    } while (!ended && result != Z_BUF_ERROR && (inflate_.avail_in > 0 || inflate_.avail_out == 0));
  }
  // Bytes after the stream's end still belong to this entry.
  if (ended && consumed < entry_.compressedSize &&
      std::fseek(file_, static_cast<long>(entry_.compressedSize - consumed), SEEK_CUR) != 0) {
    return -1;
  }
  if (!ended) return -1;  // the data was cut short
  return static_cast<int>(produced);
}

bool ArchiveReader::FindEntry(const std::string& name, ArchiveEntry& out) {
  if (file_ == nullptr || std::fseek(file_, dataStart_, SEEK_SET) != 0) return false;
  const std::string wanted = EntryPath(name).string();
  pending_ = false;
  entriesRead_ = 0;
  while (HasMoreEntries()) {
    out = ReadEntryHeader();
    if (out.name.empty()) return false;
    if (out.name == wanted || fs::path(out.name).filename() == wanted) return true;
  }
  return false;
}

int ArchiveReader::ExtractEntry() {
  if (!pending_ && ReadEntryHeader().name.empty()) return 1;
  const fs::path destination = PrepareDestination(ArchiveFolder(path_), entry_.name);
  if (destination.empty()) {
    WriteProgramLog("Refused to extract " + entry_.name + " from " + path_ + ": it would lie outside the archive's folder",
                    LOG_INFO, false);
    return 1;
  }
  std::error_code error;
  if (fs::equivalent(destination, path_, error)) {
    WriteProgramLog("Refused to extract " + entry_.name + " from " + path_ + ": it would replace the archive itself",
                    LOG_INFO, false);
    return 1;
  }
  // Inflated piece by piece into a new file beside the destination, which
  // replaces it only once the entry is whole: a damaged entry leaves what
  // was there.
  TempFile file(destination.string(), NEW_FILE_MODE);
  if (file.Get() == nullptr) return 1;
  const int count =
      InflateEntry([&file](const std::uint8_t* bytes, std::size_t size) { return WriteAll(file.Get(), bytes, size); });
  if (count < 0) return 1;
  if (static_cast<std::uint32_t>(count) != entry_.uncompressedSize) {
    WriteProgramLog("Extract to file expected to store " + Decimal(entry_.uncompressedSize) + " bytes, but stored " +
                        Decimal(static_cast<std::uint32_t>(count)) + " bytes instead for file " + path_,
                    LOG_INFO, false);
  }
  return file.MoveTo(destination.string()) ? 0 : 1;
}

// ---- writer ----

bool ArchiveWriter::AddFile(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  ArchiveEntry entry;
  entry.name = path;
  entry.lastWriteTime = LastWriteTime(path);
  entries_.push_back(entry);
  return true;
}

bool ArchiveWriter::AddFolder(const std::string& path) {
  std::error_code error;
  bool result = true;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    result = fs::is_directory(status) ? AddFolder(it->path().string()) : AddFile(it->path().string());
    if (!result) break;
  }
  return result && !error;
}

namespace {

// One entry of a folder being listed: false when it could not be handled (a
// subfolder that cannot be listed, a file whose kind cannot be told).
bool AddTocEntry(const fs::directory_entry& item, const std::string& archivePath, std::vector<ArchiveEntry>& list) {
  const fs::path& path = item.path();
  std::error_code error;
  // Linked folders are not followed, so a link loop cannot recurse forever.
  const fs::file_status own = item.symlink_status(error);
  if (error) return false;
  if (fs::is_directory(own)) return ArchiveWriter::BuildTOC(path.string(), archivePath, list) == 0;
  const fs::file_status target = item.status(error);
  // A link to nothing is no file to list; any other failure is the entry's.
  if (error && target.type() != fs::file_type::not_found) return false;
  std::error_code notThere;
  if (!fs::is_regular_file(target) || fs::equivalent(path, archivePath, notThere) || BeginsWithTempTag(path)) {
    return true;
  }
  ArchiveEntry entry;
  entry.name = path.string();
  entry.lastWriteTime = LastWriteTime(entry.name);
  list.push_back(entry);
  return true;
}

}  // namespace

int ArchiveWriter::BuildTOC(const std::string& folder, const std::string& archivePath, std::vector<ArchiveEntry>& list) {
  ConsoleWriter() << "Building TOC for " << folder << "\n";
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 1;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (!AddTocEntry(*it, archivePath, list)) {
      ConsoleWriter() << it->path().string() << " \n";
      return 1;
    }
  }
  return error ? 1 : 0;
}

int ArchiveWriter::CompressFiles(z_stream& stream, std::FILE* temp) {
  for (ArchiveEntry& entry : entries_) {
    std::FILE* input = std::fopen(entry.name.c_str(), "rb");
    const bool ok = input != nullptr && CompressOne(stream, input, temp, entry);
    if (input != nullptr) std::fclose(input);
    deflateReset(&stream);
    if (!ok) {
      WriteProgramLog("Failed to compress: " + entry.name, LOG_INFO, false);
      return 1;
    }
  }
  return 0;
}

int ArchiveWriter::Create(const std::string& archivePath) {
  try {
    if (entries_.size() > ARCHIVE_MAX_ENTRIES) {
      WriteProgramLog("Error creating archive: more than " + Decimal(ARCHIVE_MAX_ENTRIES) + " files", LOG_INFO, false);
      return 1;
    }
    const fs::path folder = ArchiveFolder(archivePath);
    std::error_code error;
    fs::create_directories(folder, error);
    std::vector<std::string> names;
    if (!RelativeNames(entries_, archivePath, folder, names)) return 1;

    TempFile temp((folder / "voktz").string(), PRIVATE_FILE_MODE);
    if (temp.Get() == nullptr || !WriteAll(temp.Get(), ARCHIVE_TEMP_TAG, sizeof ARCHIVE_TEMP_TAG)) {
      WriteProgramLog("Error creating temp file", LOG_INFO, false);
      return 1;
    }
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 1;
    const int compressed = CompressFiles(stream, temp.Get());
    deflateEnd(&stream);
    if (compressed != 0 || std::fflush(temp.Get()) != 0) return 1;

    // The archive is written beside its final name and renamed into place,
    // so a failure never leaves a damaged archive where a good one was.
    TempFile archive(archivePath, ARCHIVE_FILE_MODE);
    if (archive.Get() == nullptr || !WriteArchive(archive.Get(), temp.Get(), entries_, names) ||
        !archive.MoveTo(archivePath)) {
      WriteProgramLog("Error creating archive", LOG_INFO, false);
      return 1;
    }
    ConsoleWriter() << "Compressed " << static_cast<std::uint32_t>(entries_.size()) << " files to " << archivePath
                    << "\n";
    return 0;
  } catch (...) {
    WriteProgramLog("An exception occurred while creating archive: " + archivePath, LOG_INFO, false);
    throw;
  }
}

// ---- extraction, check, script function ----

int vokExtractArchive(const std::string& archivePath) {
  ArchiveReader reader(archivePath);
  while (reader.HasMoreEntries()) {
    if (reader.ExtractEntry() != 0) return 1;
  }
  return 0;
}

void RegisterExtractArchive() { RegisterGlobalNative(&ExtractArchiveForScript, "vokExtractArchive"); }

int CheckArchive(const std::string& archivePath) {
  std::vector<ArchiveEntry> found;
  ArchiveWriter::BuildTOC(ArchiveFolder(archivePath).string(), archivePath, found);
  ArchiveReader reader(archivePath);
  if (static_cast<std::size_t>(reader.GetFileCount()) == found.size()) {
    while (reader.HasMoreEntries()) {
      const ArchiveEntry entry = reader.ReadEntryHeader();
      if (entry.name.empty()) break;
      ConsoleWriter() << entry.name << "\n";
    }
  } else {
    ConsoleWriter() << "File mismatch detected in archive, archive must be updated\n";
  }
  return 1;
}

std::uint32_t FileCRC32(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  unsigned char piece[4096];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) crc = crc32(crc, piece, static_cast<uInt>(got));
  std::fclose(file);
  return static_cast<std::uint32_t>(crc);
}
