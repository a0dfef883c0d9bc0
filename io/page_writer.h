// SPDX-License-Identifier: Apache-2.0
// Writing an output file (a page) whole under its name, never through it.
//
// Contract. A PageWriter is made before the work whose output it will hold:
// its constructor checks the page's path and creates a new, empty file in
// the page's folder (permissions 0666 less the umask), so that a page that
// cannot be made is known before any input is read or any output starts.
// The file has no name until Commit() (O_TMPFILE), so a run that is killed
// leaves nothing behind; where the file system has no unnamed files it gets
// a hidden name at once (".skorvan-page-*.tmp", created exclusively).
// Commit() writes the bytes, flushes them to the disk, gives the file a
// hidden name, closes it and renames it to the path.
//   - Whatever stood at the path (a regular file, or a symbolic link to
//     one, or a link that leads nowhere) is replaced, never written through
//     or into; the path never holds a part of a page.
//   - Refused, before anything is created: a path that is the input itself
//     (the same device and inode, also through links: a hard or symbolic
//     link to the input is the input), and an existing path that is neither
//     a regular file nor a symbolic link to one (a device, FIFO, socket or
//     folder, or a link to one of those).
//   - On any failure, and when a writer is destroyed without Commit(), the
//     new file is removed and the path is left as it was.
#ifndef SKORVAN_IO_PAGE_WRITER_H_
#define SKORVAN_IO_PAGE_WRITER_H_

#include <functional>
#include <string>
#include <string_view>

namespace skorvan {

enum class SaveOutcome {
  kSaved,       // every byte written and the file renamed to the path
                // (for a writer not yet committed: ready to commit)
  kNotCreated,  // the new file could not be created, or not given its name
  kNotWritten,  // created, but a write, the flush or the close failed (a full disk)
  kIsInput,     // refused: the path is the input itself
  kNotAFile,    // refused: the path is a device, FIFO, socket or folder
};

class PageWriter {
 public:
  // Checks `path` and creates the new file. `input`, when not empty, is the
  // input's path, which the page must not be.
  explicit PageWriter(std::string path, const std::string& input = {});
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  const std::string& path() const { return path_; }
  // kSaved while the new file is ready for Commit(); otherwise why it is
  // not (kNotCreated, kIsInput, kNotAFile), and after Commit() its outcome.
  SaveOutcome outcome() const { return outcome_; }
  // The errno of the failure that set outcome(), 0 when none applies.
  int os_error() const { return os_error_; }

  // Writes `bytes` as the whole page, flushes, closes and renames. Once
  // only; on a writer that is not ready it does nothing. Returns outcome().
  SaveOutcome Commit(std::string_view bytes);

 private:
  // Gives the file a free hidden name in the page's folder: calls `create`
  // with candidate names until one is not taken (EEXIST); false, with
  // errno set, when none can be made.
  bool CreateNamed(const std::function<int(const std::string& name)>& create);
  void Remove();

  std::string path_;
  std::string folder_;     // of the page, with its '/'; empty: the working folder
  std::string temporary_;  // the new file's name while it has one
  bool named_ = false;     // made with a name (no unnamed files here)
  int fd_ = -1;
  SaveOutcome outcome_ = SaveOutcome::kNotCreated;
  int os_error_ = 0;
};

// A PageWriter made and committed at once: the page of `bytes` at `path`.
SaveOutcome SaveFile(const std::string& path, std::string_view bytes,
                     const std::string& input = {});

}  // namespace skorvan

#endif  // SKORVAN_IO_PAGE_WRITER_H_
