#!/usr/bin/env python3
"""A small SFTP server (protocol version 3) of the tests, run by sshd as its sftp
subsystem: it serves the machine's files on stdin and stdout, and does what real
servers do only now and then, as its options say:

  --read-cap N        answer every READ with at most N bytes
  --stall-after N     stop answering once N bytes of file data were sent (stays silent)
  --fail-read-at N    answer a READ whose range holds offset N with a failure status
  --overlong-read-at N  answer a READ whose range holds offset N with more data than asked
  --extra-names FILE  the listing of --root also holds these names, one per line in hex
  --read-log FILE     append "offset length" of every READ
  --root DIR          the folder a session starts in
"""
import argparse
import os
import stat
import struct
import sys

FXP = dict(INIT=1, VERSION=2, OPEN=3, CLOSE=4, READ=5, WRITE=6, LSTAT=7, FSTAT=8, SETSTAT=9, FSETSTAT=10,
           OPENDIR=11, READDIR=12, REMOVE=13, MKDIR=14, RMDIR=15, REALPATH=16, STAT=17, RENAME=18, READLINK=19,
           STATUS=101, HANDLE=102, DATA=103, NAME=104, ATTRS=105)
OK, EOF, NO_SUCH_FILE, PERMISSION_DENIED, FAILURE, UNSUPPORTED = 0, 1, 2, 3, 4, 8


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def u32(self):
        value, = struct.unpack_from(">I", self.data, self.at)
        self.at += 4
        return value

    def u64(self):
        value, = struct.unpack_from(">Q", self.data, self.at)
        self.at += 8
        return value

    def string(self):
        length = self.u32()
        value = self.data[self.at:self.at + length]
        self.at += length
        return value

    def attrs(self):
        flags = self.u32()
        result = {}
        if flags & 1:
            result["size"] = self.u64()
        if flags & 2:
            self.u32(), self.u32()
        if flags & 4:
            result["permissions"] = self.u32()
        if flags & 8:
            self.u32(), self.u32()
        if flags & 0x80000000:
            for _ in range(self.u32()):
                self.string(), self.string()
        return result


def string(value):
    return struct.pack(">I", len(value)) + value


def attrs(status):
    return struct.pack(">IQIIIII", 1 | 2 | 4 | 8, status.st_size, status.st_uid, status.st_gid, status.st_mode,
                       int(status.st_atime), int(status.st_mtime))


def long_name(name, status):
    kind = "d" if stat.S_ISDIR(status.st_mode) else "-"
    return ("%s%s 1 user group %d Jan 1 2024 " % (kind, "rw-r--r--", status.st_size)).encode() + name


class Server:
    def __init__(self, options):
        self.options = options
        self.handles = {}
        self.next_handle = 0
        self.sent = 0
        self.out = sys.stdout.buffer
        self.extra = []
        if options.extra_names:
            with open(options.extra_names) as names:
                self.extra = [bytes.fromhex(line.strip()) for line in names if line.strip()]

    def send(self, kind, payload):
        packet = bytes([kind]) + payload
        self.out.write(struct.pack(">I", len(packet)) + packet)
        self.out.flush()

    def status(self, request, code, text=b""):
        self.send(FXP["STATUS"], struct.pack(">II", request, code) + string(text) + string(b""))

    def error(self, request, failure):
        code = {2: NO_SUCH_FILE, 13: PERMISSION_DENIED}.get(getattr(failure, "errno", 0), FAILURE)
        self.status(request, code, os.strerror(failure.errno).encode() if getattr(failure, "errno", 0) else b"")

    def handle(self, value):
        self.next_handle += 1
        key = str(self.next_handle).encode()
        self.handles[key] = value
        return key

    def stall(self):
        # Silent from here on: the client must give up by itself. Requests are still read
        # (and dropped) so that the server ends with the connection instead of outliving it.
        while os.read(sys.stdin.fileno(), 65536):
            pass
        sys.exit(0)

    def run(self):
        data = sys.stdin.buffer
        while True:
            header = data.read(4)
            if len(header) < 4:
                return
            length, = struct.unpack(">I", header)
            packet = data.read(length)
            kind, body = packet[0], Reader(packet[1:])
            if kind == FXP["INIT"]:
                self.send(FXP["VERSION"], struct.pack(">I", 3))
                continue
            request = body.u32()
            try:
                self.answer(kind, request, body)
            except OSError as failure:
                self.error(request, failure)

    def answer(self, kind, request, body):
        if kind == FXP["REALPATH"]:
            path = os.path.realpath(body.string() or b".")
            self.send(FXP["NAME"], struct.pack(">II", request, 1) + string(path) + string(path) +
                      struct.pack(">I", 0))
        elif kind in (FXP["STAT"], FXP["LSTAT"]):
            path = body.string()
            status = os.stat(path) if kind == FXP["STAT"] else os.lstat(path)
            self.send(FXP["ATTRS"], struct.pack(">I", request) + attrs(status))
        elif kind == FXP["FSTAT"]:
            status = os.fstat(self.handles[body.string()])
            self.send(FXP["ATTRS"], struct.pack(">I", request) + attrs(status))
        elif kind == FXP["OPEN"]:
            path, flags = body.string(), body.u32()
            mode = os.O_RDWR if flags & 3 == 3 else os.O_WRONLY if flags & 2 else os.O_RDONLY
            mode |= (os.O_APPEND if flags & 4 else 0) | (os.O_CREAT if flags & 8 else 0)
            mode |= (os.O_TRUNC if flags & 16 else 0) | (os.O_EXCL if flags & 32 else 0)
            descriptor = os.open(path, mode, 0o644)
            self.send(FXP["HANDLE"], struct.pack(">I", request) + string(self.handle(descriptor)))
        elif kind == FXP["OPENDIR"]:
            path = body.string()
            names = [b".", b".."] + os.listdir(path)
            if os.path.realpath(path) == os.path.realpath(os.fsencode(self.options.root)):
                names += self.extra
            self.send(FXP["HANDLE"], struct.pack(">I", request) + string(self.handle((path, names))))
        elif kind == FXP["READDIR"]:
            path, names = self.handles[body.string()]
            if not names:
                self.status(request, EOF, b"End of file")
                return
            batch, names[:] = names[:50], names[50:]
            entries = b""
            for name in batch:
                try:
                    status = os.lstat(os.path.join(path, name))
                except (OSError, ValueError):
                    status = os.lstat(path)  # a made-up name: the folder's attributes
                entries += string(name) + string(long_name(name, status)) + attrs(status)
            self.send(FXP["NAME"], struct.pack(">II", request, len(batch)) + entries)
        elif kind == FXP["READ"]:
            descriptor, offset, wanted = self.handles[body.string()], body.u64(), body.u32()
            if self.options.read_log:
                with open(self.options.read_log, "a") as log:
                    log.write("%d %d\n" % (offset, wanted))
            if self.options.stall_after is not None and self.sent >= self.options.stall_after:
                self.stall()
            holds = lambda at: at is not None and offset <= at < offset + wanted
            if holds(self.options.fail_read_at):
                self.status(request, FAILURE, b"injected read failure")
                return
            if holds(self.options.overlong_read_at):
                wanted += 1000
            elif self.options.read_cap:
                wanted = min(wanted, self.options.read_cap)
            chunk = os.pread(descriptor, wanted, offset)
            if not chunk:
                self.status(request, EOF, b"End of file")
                return
            self.sent += len(chunk)
            self.send(FXP["DATA"], struct.pack(">I", request) + string(chunk))
        elif kind == FXP["WRITE"]:
            descriptor, offset, chunk = self.handles[body.string()], body.u64(), body.string()
            os.pwrite(descriptor, chunk, offset)
            self.status(request, OK)
        elif kind == FXP["CLOSE"]:
            value = self.handles.pop(body.string(), None)
            if isinstance(value, int):
                os.close(value)
            self.status(request, OK)
        elif kind == FXP["REMOVE"]:
            os.unlink(body.string())
            self.status(request, OK)
        elif kind == FXP["MKDIR"]:
            os.mkdir(body.string())
            self.status(request, OK)
        elif kind == FXP["RMDIR"]:
            os.rmdir(body.string())
            self.status(request, OK)
        elif kind == FXP["RENAME"]:
            os.rename(body.string(), body.string())
            self.status(request, OK)
        elif kind == FXP["SETSTAT"]:
            path, wanted = body.string(), body.attrs()
            if "permissions" in wanted:
                os.chmod(path, wanted["permissions"] & 0o7777)
            self.status(request, OK)
        elif kind == FXP["READLINK"]:
            target = os.readlink(body.string())
            self.send(FXP["NAME"], struct.pack(">II", request, 1) + string(target) + string(target) +
                      struct.pack(">I", 0))
        else:
            self.status(request, UNSUPPORTED)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--read-cap", type=int, default=0)
    parser.add_argument("--stall-after", type=int, default=None)
    parser.add_argument("--fail-read-at", type=int, default=None)
    parser.add_argument("--overlong-read-at", type=int, default=None)
    parser.add_argument("--extra-names")
    parser.add_argument("--read-log")
    options = parser.parse_args()
    os.chdir(options.root)
    Server(options).run()


if __name__ == "__main__":
    main()
