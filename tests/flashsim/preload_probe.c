// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/* A program that knows nothing of the simulator: run under flashsim-run it must
 * meet the simulated device and the mapped configuration file.
 *   preload_probe NODE FILE   prints the device geometry and FILE's first line,
 *                             then erases block 0 and programs "hello" there */
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mtd/mtd-user.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int fd = open(argv[1], O_RDWR);
  struct mtd_info_user info;
  if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0) {
    perror(argv[1]);
    return 1;
  }
  printf("type=%u size=%u erasesize=%u\n", info.type, info.size, info.erasesize);
  char line[128] = "";
  FILE* f = fopen(argv[2], "r");
  if (f == NULL || fgets(line, sizeof line, f) == NULL) {
    perror(argv[2]);
    return 1;
  }
  fclose(f);
  printf("%s", line);
  fflush(stdout);
  struct erase_info_user req = {0, info.erasesize};
  if (ioctl(fd, MEMERASE, &req) != 0 || lseek(fd, 0, SEEK_SET) != 0 || write(fd, "hello", 5) != 5) {
    perror("program");
    return 1;
  }
  return close(fd) == 0 ? 0 : 1;
}
