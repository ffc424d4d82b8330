/*
 * Runs a table of errno values through fileErrorText and compares the texts, including two values
 * that have no text of their own.
 */
#include "core/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dotward {
namespace {

TEST(FileErrorText, GivesTheSystemsMessageForEachCause) {
  struct Case {
    int error;
    const char* text;
  };
  // Rows that expect the same text cover separate case labels, so moving one label to another
  // group fails its own row.
  const Case cases[] = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Path not found"},
      {ELOOP, "Path not found"},
      {EACCES, "Permission denied"},
      {EPERM, "Permission denied"},
      {EROFS, "Permission denied"},
      {EISDIR, "Path/File access error"},
      {ETXTBSY, "Path/File access error"},
      {EBUSY, "Path/File access error"},
      {ENAMETOOLONG, "Bad file name"},
      {EINVAL, "Bad file name"},
      {EILSEQ, "Bad file name"},
      {ENOSPC, "Disk full"},
      {EDQUOT, "Disk full"},
      {EFBIG, "Disk full"},
      {EMFILE, "Too many files"},
      {ENFILE, "Too many files"},
      {EIO, "Device I/O error"},
      {ENXIO, "Device unavailable"},
      {ENODEV, "Device unavailable"},
      {ENOMEDIUM, "Disk not ready"},
      {EMEDIUMTYPE, "Disk-media error"},
      {ENOMEM, "Out of memory"},
      {EPIPE, "Unprintable error"},
      {0, "Unprintable error"},
  };
  // The result is a std::string, so this compares contents, and the errno value printed on failure
  // identifies the row.
  for (const auto& c : cases) EXPECT_EQ(fileErrorText(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace dotward
