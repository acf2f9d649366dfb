#!/usr/bin/python3
"""An FTP server of the tests that speaks the server side of RFC 2228 with GSS-API.

Usage: gss_ftp_peer.py HOST PORT ROOT [--mode MODE]
The acceptor's keys come from the keytab named by KRB5_KTNAME, the realm from KRB5_CONFIG.

Logon: AUTH GSSAPI, ADAT until the context is complete, then every command must come as
ENC, MIC or CONF and every reply goes back as 632, 631 or 633. "CWD ." before USER is
refused, so the client names the ticket's user; USER with that name is "232 logged in".
PBSZ and PROT C, S or P; data connections (EPSV or PASV, LIST, RETR, STOR) carry protected
blocks (4-byte length, then the token) for S and P, ending with the token of no bytes.

Modes for the tests' hostile cases:
  huge-block    RETR announces a block of 4 MiB + 1 bytes
  tiny-block    RETR announces a block of 3 bytes
  tamper-reply  the token of the PWD reply has one byte changed
  tamper-data   the token of the first block of a RETR has one byte changed
  refuse-p      PROT P is refused (the client then asks for PROT S)
"""
import argparse
import base64
import os
import socket
import struct
import sys
import threading
import time
import traceback

import gssapi

CHUNK = 16000


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def flip(token):
    middle = len(token) // 2
    return token[:middle] + bytes([token[middle] ^ 0x01]) + token[middle + 1:]


class Session:
    def __init__(self, conn, root, mode):
        self.conn = conn
        self.reader = conn.makefile("rb")
        self.root = root
        self.cwd = "/"
        self.mode = mode
        self.ctx = None
        self.established = False
        self.level = None  # the protection of the command being answered
        self.prot = "C"
        self.user = None
        self.logged_in = False
        self.passive = None
        self.tamper_next_block = False  # tamper-data: the first block of a RETR

    # --- replies ------------------------------------------------------------------
    def send_raw(self, text):
        self.conn.sendall(text.encode("utf-8"))

    def reply(self, code, *lines, tamper=False):
        lines = lines or ("",)
        if not self.established or self.level is None:
            text = "".join(f"{code}-{l}\r\n" for l in lines[:-1]) + f"{code} {lines[-1]}\r\n"
            log("reply", text.strip())
            self.send_raw(text)
            return
        encrypt = self.level != "MIC"
        prefix = {"MIC": 631, "ENC": 632, "CONF": 633}[self.level]
        for index, line in enumerate(lines):
            last = index == len(lines) - 1
            plain = f"{code}{' ' if last else '-'}{line}\r\n"
            token = self.ctx.wrap(plain.encode("utf-8"), encrypt).message
            if tamper:
                token = flip(token)
            log("reply", plain.strip())
            self.send_raw(f"{prefix}{' ' if last else '-'}{base64.b64encode(token).decode()}\r\n")

    # --- commands -----------------------------------------------------------------
    def read_command(self):
        raw = self.reader.readline()
        if not raw:
            return None
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        if not self.established:
            self.level = None
            return line
        word, _, argument = line.partition(" ")
        word = word.upper()
        if word not in ("ENC", "MIC", "CONF"):
            self.level = None
            log("unprotected command refused:", line)
            self.reply(533, "Command protection level denied for unprotected command")
            return ""
        message = self.ctx.unwrap(base64.b64decode(argument))
        if word != "MIC" and not message.encrypted:
            raise RuntimeError("an ENC or CONF command that is not sealed")
        self.level = word
        return message.message.decode("utf-8").rstrip("\r\n")

    def run(self):
        self.reply(220, "GSS test peer ready")
        while True:
            try:
                line = self.read_command()
            except (gssapi.exceptions.GSSError, ValueError) as error:
                log("command does not verify:", error)
                return
            if line is None:
                return
            if line == "":
                continue
            log("command", line)
            word, _, argument = line.partition(" ")
            handler = getattr(self, "do_" + word.upper(), None)
            if handler is None:
                self.reply(502, "Command not implemented")
            elif handler(argument) == "quit":
                return

    def do_AUTH(self, argument):
        if argument.upper() != "GSSAPI":
            self.reply(504, "Only GSSAPI")
            return
        self.ctx = gssapi.SecurityContext(usage="accept", creds=gssapi.Credentials(usage="accept"))
        self.reply(334, "Using authentication type GSSAPI; ADAT must follow")

    def do_ADAT(self, argument):
        try:
            token = self.ctx.step(base64.b64decode(argument))
            complete = self.ctx.complete
        except gssapi.exceptions.GSSError as error:
            log("ADAT failed:", error)
            self.reply(535, "Security data exchange failed")
            return
        data = "ADAT=" + base64.b64encode(token).decode() if token else "Security data exchange complete"
        if complete:
            self.reply(235, data)
            self.established = True
            self.initiator = str(self.ctx.initiator_name).split("@")[0]
            log("established for", self.ctx.initiator_name)
        else:
            self.reply(335, data)

    def do_PBSZ(self, argument):
        self.reply(200, "PBSZ=" + argument)

    def do_PROT(self, argument):
        level = argument.upper()
        if level == "P" and self.mode == "refuse-p":
            self.reply(536, "Private protection is not offered here")
            return
        if level not in ("C", "S", "P"):
            self.reply(504, "Unknown protection level")
            return
        self.prot = level
        self.reply(200, "Protection level set to " + level)

    def do_USER(self, argument):
        if self.established and argument == self.initiator:
            self.logged_in = True
            self.reply(232, "User " + argument + " logged in, authorized by security data exchange")
        else:
            self.reply(530, "Not authorized")

    def do_PASS(self, argument):
        self.reply(230 if self.logged_in else 503, "No password needed")

    def logged(self):
        if not self.logged_in:
            self.reply(530, "Please log in with USER")
        return self.logged_in

    def path(self, name):
        joined = os.path.normpath(os.path.join(self.cwd, name))
        if not joined.startswith("/"):
            joined = "/" + joined
        return os.path.join(self.root, joined.lstrip("/")), joined

    def do_CWD(self, argument):
        if not self.logged():
            return
        local, remote = self.path(argument)
        if os.path.isdir(local):
            self.cwd = remote
            self.reply(250, "CWD command successful")
        else:
            self.reply(550, "No such folder")

    def do_PWD(self, argument):
        if self.logged():
            self.reply(257, f'"{self.cwd}" is the current folder', tamper=self.mode == "tamper-reply")

    def do_SYST(self, argument):
        self.reply(215, "UNIX Type: L8")

    def do_FEAT(self, argument):
        self.reply(211, "Features:", " SIZE", " MDTM", " UTF8", "End")

    def do_OPTS(self, argument):
        self.reply(200, "OK")

    def do_CLNT(self, argument):
        self.reply(200, "OK")

    def do_TYPE(self, argument):
        self.reply(200, "Type set")

    def do_NOOP(self, argument):
        self.reply(200, "OK")

    def do_REST(self, argument):
        self.reply(350, "Restarting")

    def open_passive(self):
        if self.passive:
            self.passive.close()
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(1)
        self.passive.settimeout(10)
        return self.passive.getsockname()[1]

    def do_EPSV(self, argument):
        self.reply(229, f"Entering Extended Passive Mode (|||{self.open_passive()}|)")

    def do_PASV(self, argument):
        port = self.open_passive()
        self.reply(227, f"Entering Passive Mode (127,0,0,1,{port >> 8},{port & 255})")

    def accept_data(self):
        if not self.passive:
            self.reply(425, "Use EPSV first")
            return None
        data, _ = self.passive.accept()
        self.passive.close()
        self.passive = None
        return data

    def send_block(self, data, payload):
        if self.prot == "C":
            data.sendall(payload)
            return
        token = self.ctx.wrap(payload, self.prot == "P").message
        if self.mode == "tamper-data" and self.tamper_next_block and payload:
            self.tamper_next_block = False
            token = flip(token)
        data.sendall(struct.pack(">I", len(token)) + token)

    def send_data(self, payload, hostile=None):
        data = self.accept_data()
        if data is None:
            return
        self.reply(150, "Opening data connection")
        try:
            if hostile is not None:
                data.sendall(struct.pack(">I", hostile) + b"x" * 64)
            else:
                for start in range(0, len(payload), CHUNK):
                    self.send_block(data, payload[start:start + CHUNK])
                if self.prot != "C":
                    self.send_block(data, b"")
        except OSError as error:
            log("data send failed:", error)
        data.close()
        self.reply(226, "Transfer complete")

    def do_LIST(self, argument):
        if not self.logged():
            return
        local, _ = self.path(".")
        lines = []
        for name in sorted(os.listdir(local)):
            info = os.stat(os.path.join(local, name))
            kind = "d" if os.path.isdir(os.path.join(local, name)) else "-"
            lines.append(f"{kind}rw-r--r-- 1 user group {info.st_size} Jan 01 2024 {name}\r\n")
        self.send_data("".join(lines).encode("utf-8"))

    def do_SIZE(self, argument):
        local, _ = self.path(argument)
        if os.path.isfile(local):
            self.reply(213, str(os.path.getsize(local)))
        else:
            self.reply(550, "No such file")

    def do_MDTM(self, argument):
        local, _ = self.path(argument)
        if os.path.isfile(local):
            self.reply(213, time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(local))))
        else:
            self.reply(550, "No such file")

    def do_RETR(self, argument):
        if not self.logged():
            return
        local, _ = self.path(argument)
        if not os.path.isfile(local):
            self.reply(550, "No such file")
            return
        hostile = {"huge-block": 4 * 1024 * 1024 + 1, "tiny-block": 3}.get(self.mode)
        self.tamper_next_block = self.mode == "tamper-data"
        with open(local, "rb") as source:
            self.send_data(source.read(), hostile)

    def read_exact(self, data, count):
        chunks = b""
        while len(chunks) < count:
            piece = data.recv(count - len(chunks))
            if not piece:
                return None
            chunks += piece
        return chunks

    def do_STOR(self, argument):
        if not self.logged():
            return
        local, _ = self.path(argument)
        data = self.accept_data()
        if data is None:
            return
        self.reply(150, "Ready to receive")
        received = b""
        complete = self.prot == "C"
        try:
            while True:
                if self.prot == "C":
                    piece = data.recv(65536)
                    if not piece:
                        break
                    received += piece
                    continue
                header = self.read_exact(data, 4)
                if header is None:
                    break
                token = self.read_exact(data, struct.unpack(">I", header)[0])
                if token is None:
                    break
                message = self.ctx.unwrap(token)
                if self.prot == "P" and not message.encrypted:
                    raise RuntimeError("a private block that is not sealed")
                if not message.message:
                    complete = True
                    break
                received += message.message
        except (gssapi.exceptions.GSSError, RuntimeError, OSError) as error:
            log("upload failed:", error)
            complete = False
        data.close()
        if not complete:
            self.reply(426, "Upload incomplete")
            return
        with open(local, "wb") as target:
            target.write(received)
        self.reply(226, "Transfer complete")

    def do_QUIT(self, argument):
        self.reply(221, "Goodbye")
        return "quit"


def serve(conn, root, mode):
    try:
        Session(conn, root, mode).run()
    except Exception:  # the session ends; the server goes on
        log("session ended:", traceback.format_exc())
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("root")
    parser.add_argument("--mode", default="normal")
    options = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((options.host, options.port))
    listener.listen(8)
    log("listening on", options.host, options.port, "mode", options.mode)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, options.root, options.mode), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
