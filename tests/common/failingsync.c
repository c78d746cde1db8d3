/* Loaded into a program under test (LD_PRELOAD): every request to put a
   file on the disk fails as a failing disk's would, with EIO. */
#include <errno.h>

int fsync(int fd) { (void)fd; errno = EIO; return -1; }
int fdatasync(int fd) { (void)fd; errno = EIO; return -1; }
int syncfs(int fd) { (void)fd; errno = EIO; return -1; }
