#include "platform/ProfileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SysError.h"
#include "platform/Text.h"

namespace fb {

void CreateProfileFile(const std::string& APath, std::string_view AText) {
  // O_EXCL: a file that appeared since the caller looked is not replaced either. Not readable by
  // everyone: the file may hold a password hash.
  const int handle = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (handle < 0) {
    const int error = errno;
    if (error == EEXIST)
      throw EFileExists(Format("The file \"%s\" exists already", APath));
    throw EFCreateError(Format("Cannot create file \"%s\". %s", APath, SysErrorMessage(error)));
  }
  int error = 0;
  while (!AText.empty() && error == 0) {
    const ssize_t count = ::write(handle, AText.data(), AText.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      error = count < 0 ? errno : EIO;
    else
      AText.remove_prefix(size_t(count));
  }
  if (::close(handle) != 0 && error == 0)
    error = errno;
  if (error != 0) {
    ::unlink(APath.c_str());
    throw EInOutError(Format("Cannot write file \"%s\". %s", APath, SysErrorMessage(error)));
  }
}

}  // namespace fb
