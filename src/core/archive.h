// The compressed archive ("vok_z"): a game folder packed into one file.
//
// Layout (big-endian): the tag "vok_z", version byte 1, u16 entry count, then
// per entry its name relative to the archive's folder with a zero byte, u32
// last write time, u32 compressed size, u32 uncompressed size and the file's
// contents as one zlib stream. The design is in core/README.md.
//
// Archives are outside input: the reader never reads past what an entry
// states, never inflates past the entry's stated size, refuses a stated size
// the entry's data could not inflate to, and extraction writes only below the
// archive's own folder, never over the archive itself. Single-threaded; every
// object is local to its caller.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;  // full path in the writer's list; relative name in the reader
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint64_t lastWriteTime = 0;
};

// The five bytes every archive begins with, and those of the writer's
// temporary files (never put into an archive).
extern const char ARCHIVE_TAG[5];
extern const char ARCHIVE_TEMP_TAG[5];
constexpr int ARCHIVE_VERSION = 1;
constexpr std::size_t ARCHIVE_MAX_ENTRIES = 65535;
constexpr std::size_t ARCHIVE_MAX_NAME = 32767;

// ReadEntryData's code for data that would inflate past the stated size.
constexpr int ARCHIVE_ENTRY_TOO_LARGE = -6;

class ArchiveReader {
 public:
  explicit ArchiveReader(const std::string& path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // 0 when the header was accepted, 1 otherwise (the file stays open with a
  // count of 0 when it opened).
  int Open(const std::string& path);
  int GetFileCount() const { return fileCount_; }
  bool HasMoreEntries() const;
  // 0, or 1 when the seek failed.
  int SkipEntryData();
  // The next entry's header; an entry with an empty name when it is damaged
  // (cut short, a name without its zero byte or too long, data that would run
  // past the end of the file or a stated size it could not inflate to), after
  // which the reader reports no more entries.
  ArchiveEntry ReadEntryHeader();
  // Inflates the current entry into buffer, which holds at least the entry's
  // uncompressed size: the number of bytes produced, or a negative code
  // (-1 read failure or data cut short, zlib's -2/-3/-4, ARCHIVE_ENTRY_TOO_LARGE).
  int ReadEntryData(std::uint8_t* buffer);
  // Exact name, or a bare file name matching the last part (case-sensitive).
  bool FindEntry(const std::string& name, ArchiveEntry& out);
  // Writes the current (or next) entry below the archive's folder, in
  // pieces, replacing the file there only once the entry inflated whole: 0
  // written (also when it inflated to fewer bytes than stated, which is
  // logged), 1 failed or refused.
  int ExtractEntry();

  const ArchiveEntry& CurrentEntry() const { return entry_; }

 private:
  // Takes each inflated piece in turn; false stops the entry (a failed write).
  using InflateSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

  bool ReadU32(std::uint32_t& value);
  bool SizesFit() const;
  void MarkDamaged();
  // The bytes produced, or a negative code (the reader is then damaged).
  int InflateEntry(const InflateSink& sink);
  int InflatePieces(const InflateSink& sink);

  z_stream inflate_{};
  bool inflateReady_ = false;
  std::string path_;
  ArchiveEntry entry_;
  std::FILE* file_ = nullptr;
  bool pending_ = false;
  long dataStart_ = 0;
  std::uint64_t fileSize_ = 0;
  int version_ = -1;
  int fileCount_ = 0;
  int entriesRead_ = 0;
};

class ArchiveWriter {
 public:
  // A regular file: appended to the list (sizes 0) and true; else false.
  bool AddFile(const std::string& path);
  // Every regular file below path; stops at the first false.
  bool AddFolder(const std::string& path);
  // Every regular file below folder except archivePath and the writer's
  // temporary files: 0, or 1 when the walk failed; an entry that could not be
  // handled is named on standard output.
  static int BuildTOC(const std::string& folder, const std::string& archivePath,
                      std::vector<ArchiveEntry>& list);
  // Compresses every listed file into temp, recording the sizes: 0, or 1
  // when a file cannot be read, compressed or written, or is 4 GiB or more.
  int CompressFiles(z_stream& stream, std::FILE* temp);
  // Builds the archive at archivePath from the list (every file must lie
  // below the archive's folder and not be the archive itself), made with mode
  // 0644 less the umask: 0, or 1
  // on any failure, when the old archive, if any, is left as it was.
  int Create(const std::string& archivePath);

  std::vector<ArchiveEntry>& Entries() { return entries_; }

 private:
  std::vector<ArchiveEntry> entries_;
};

// Extracts every entry of the archive in order: 0 when all were written (also
// when the path is no archive: nothing to extract), 1 after a failed entry.
int vokExtractArchive(const std::string& archivePath);
// Adds vokExtractArchive(string) -> integer to the current VM's root table.
void RegisterExtractArchive();

// Lists the archive's names when its count matches the files of its folder,
// else says that it must be updated. Returns 1.
int CheckArchive(const std::string& archivePath);
// The CRC-32 of a file's contents; 0 when it cannot be opened.
std::uint32_t FileCRC32(const std::string& path);
