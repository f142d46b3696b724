// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Test client of the real-SEL tier: reads and changes the simulated BMC's SEL and
 * logging switch with its own IPMI exchanges, independently of the library under
 * test, so that the tier can set up each case and read back what the provider did.
 *
 *   sel_client info             entries=N free=F version=0xVV support=0xSS
 *   sel_client add N            adds N records (Add SEL Entry): added=N
 *   sel_client fill             adds records until the BMC answers "out of space":
 *                               added=N full_code=0xC4
 *   sel_client enables          enables=0xEE
 *   sel_client logging on|off   sets the System Event Logging bit (Set BMC Global
 *                               Enables, read back): enables=0xEE
 *
 * The device is /dev/ipmi0, or the one RLP_IPMI_DEVICE names. Exit status 0 on
 * success, 1 when the BMC refused or did not answer, 2 on a usage error.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int device = -1;
static long next_id = 1000;

/* One exchange; the answer (completion code first) goes to answer. Returns its
 * length, or -1 when there was no answer. */
static int exchange(unsigned char netfn, unsigned char cmd, unsigned char* data,
                    unsigned short length, unsigned char* answer, unsigned short room) {
  struct ipmi_system_interface_addr to = {IPMI_SYSTEM_INTERFACE_ADDR_TYPE, IPMI_BMC_CHANNEL, 0};
  struct ipmi_req req;
  memset(&req, 0, sizeof req);
  req.addr = (unsigned char*)&to;
  req.addr_len = sizeof to;
  req.msgid = ++next_id;
  req.msg.netfn = netfn;
  req.msg.cmd = cmd;
  req.msg.data = data;
  req.msg.data_len = length;
  if (ioctl(device, IPMICTL_SEND_COMMAND, &req) < 0) {
    fprintf(stderr, "sel_client: send: %s\n", strerror(errno));
    return -1;
  }
  for (int tries = 0; tries < 50; ++tries) {
    struct pollfd waiting = {device, POLLIN, 0};
    if (poll(&waiting, 1, 5000) <= 0) break;
    struct ipmi_addr from;
    struct ipmi_recv recv;
    memset(&recv, 0, sizeof recv);
    recv.addr = (unsigned char*)&from;
    recv.addr_len = sizeof from;
    recv.msg.data = answer;
    recv.msg.data_len = room;
    if (ioctl(device, IPMICTL_RECEIVE_MSG_TRUNC, &recv) < 0) continue;
    if (recv.recv_type == IPMI_RESPONSE_RECV_TYPE && recv.msgid == req.msgid &&
        recv.msg.data_len > 0)
      return recv.msg.data_len;
  }
  fprintf(stderr, "sel_client: no answer to netfn 0x%02x cmd 0x%02x\n", netfn, cmd);
  return -1;
}

static int refused(const char* what, int length, const unsigned char* answer, int needed) {
  if (length < 0) return 1;
  if (answer[0] != 0) {
    fprintf(stderr, "sel_client: %s: completion code 0x%02X\n", what, answer[0]);
    return 1;
  }
  if (length < needed) {
    fprintf(stderr, "sel_client: %s: answer of %d bytes\n", what, length);
    return 1;
  }
  return 0;
}

static int info(void) {
  unsigned char a[64];
  const int n = exchange(0x0A, 0x40, NULL, 0, a, sizeof a);
  if (refused("Get SEL Info", n, a, 15)) return 1;
  printf("entries=%u free=%u version=0x%02X support=0x%02X\n", a[2] | (a[3] << 8),
         a[4] | (a[5] << 8), a[1], a[14]);
  return 0;
}

/* Adds one record; 0 when added, else the completion code (or 0x100 for no answer). */
static int add_one(unsigned serial) {
  unsigned char record[16] = {
      0, 0, 0x02, 0, 0, 0, 0, 0x20, 0, 0x04, 0x01, 0x30, 0x6F, (unsigned char)serial, 0xFF, 0xFF};
  unsigned char a[16];
  const int n = exchange(0x0A, 0x44, record, sizeof record, a, sizeof a);
  if (n < 0) return 0x100;
  return a[0];
}

static int add(long count, int until_full) {
  long added = 0;
  for (;;) {
    if (!until_full && added == count) break;
    const int code = add_one((unsigned)added);
    if (code == 0) {
      ++added;
      continue;
    }
    if (until_full) {
      printf("added=%ld full_code=0x%02X\n", added, code);
      return code == 0xC4 ? 0 : 1;
    }
    fprintf(stderr, "sel_client: Add SEL Entry: completion code 0x%02X after %ld\n", code, added);
    return 1;
  }
  printf("added=%ld\n", added);
  return 0;
}

static int read_enables(unsigned char* enables) {
  unsigned char a[16];
  const int n = exchange(0x06, 0x2F, NULL, 0, a, sizeof a);
  if (refused("Get BMC Global Enables", n, a, 2)) return 1;
  *enables = a[1];
  return 0;
}

static int logging(int on) {
  unsigned char enables;
  if (read_enables(&enables)) return 1;
  unsigned char wanted = on ? (unsigned char)(enables | 0x08) : (unsigned char)(enables & ~0x08);
  unsigned char a[16];
  const int n = exchange(0x06, 0x2E, &wanted, 1, a, sizeof a);
  if (refused("Set BMC Global Enables", n, a, 1)) return 1;
  if (read_enables(&enables)) return 1;
  printf("enables=0x%02X\n", enables);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: sel_client info|add N|fill|enables|logging on|off\n");
    return 2;
  }
  const char* path = getenv("RLP_IPMI_DEVICE");
  if (path == NULL || path[0] == '\0') path = "/dev/ipmi0";
  device = open(path, O_RDWR | O_CLOEXEC);
  if (device < 0) {
    fprintf(stderr, "sel_client: %s: %s\n", path, strerror(errno));
    return 1;
  }
  const char* what = argv[1];
  if (strcmp(what, "info") == 0) return info();
  if (strcmp(what, "add") == 0 && argc == 3) return add(strtol(argv[2], NULL, 10), 0);
  if (strcmp(what, "fill") == 0) return add(0, 1);
  if (strcmp(what, "enables") == 0) {
    unsigned char enables;
    if (read_enables(&enables)) return 1;
    printf("enables=0x%02X\n", enables);
    return 0;
  }
  if (strcmp(what, "logging") == 0 && argc == 3 && strcmp(argv[2], "on") == 0) return logging(1);
  if (strcmp(what, "logging") == 0 && argc == 3 && strcmp(argv[2], "off") == 0) return logging(0);
  fprintf(stderr, "sel_client: unknown command %s\n", what);
  return 2;
}
