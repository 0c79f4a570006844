"""A scripted DICOM acceptor for the gateway tests: it accepts every proposed
context with implicit VR little endian (or refuses the classes it is told
to), reads each request and answers it as a script says. Runs in a thread
on 127.0.0.1; every wait is bounded."""
import socket
import struct
import threading

IMPLICIT = "1.2.840.10008.1.2"


def _item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def _pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def element(group, elem, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", group, elem, len(value)) + value


def command_set(elements):
    """A command group with its group length, elements given as (element, bytes) in order."""
    body = b"".join(element(0, e, v) for e, v in elements)
    return element(0, 0, struct.pack("<I", len(body))) + body


def parse_elements(data):
    """Top-level (group, element) -> value of an implicit VR little endian set with defined lengths."""
    out, at = {}, 0
    while at + 8 <= len(data):
        group, elem, length = struct.unpack_from("<HHI", data, at)
        at += 8
        if length == 0xFFFFFFFF:
            break
        out[(group, elem)] = data[at:at + length]
        at += length
    return out


def us(value):
    return struct.pack("<H", value)


def text(value):
    return value.rstrip(b"\0 ").decode("ascii", "replace")


class ScriptedRemote:
    """answer(command, data, context_syntax) -> list of (status, data bytes or None), or "abort"
    to send an A-ABORT instead, or "close" to close the connection at once. refuse: abstract
    syntaxes answered with result 3. cut_after: close the connection once that many data set
    bytes of a request arrived."""

    def __init__(self, answer, refuse=(), cut_after=None, seconds=60):
        self.answer = answer
        self.refuse = set(refuse)
        self.cut_after = cut_after
        self.seconds = seconds
        self.events = []  # what happened, in order: "released", "aborted", "closed", ("request", command, syntax)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(self.seconds)
        self.listener.close()

    def _read(self, conn, count):
        data = b""
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def _read_pdu(self, conn):
        kind, _, length = struct.unpack(">BBI", self._read(conn, 6))
        return kind, self._read(conn, length)

    def _run(self):
        self.listener.settimeout(self.seconds)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(self.seconds)
        try:
            self._serve(conn)
        except (OSError, ConnectionError):
            self.events.append("closed")
        finally:
            conn.close()

    def _serve(self, conn):
        kind, body = self._read_pdu(conn)
        if kind != 1:
            return
        contexts, at = {}, 68
        accept = b""
        while at + 4 <= len(body):
            item, _, length = struct.unpack_from(">BBH", body, at)
            content = body[at + 4:at + 4 + length]
            if item == 0x20:
                cid = content[0]
                sub, syntax = 4, ""
                while sub + 4 <= len(content):
                    t, _, n = struct.unpack_from(">BBH", content, sub)
                    if t == 0x30:
                        syntax = content[sub + 4:sub + 4 + n].decode().rstrip("\0")
                    sub += 4 + n
                contexts[cid] = syntax
                result = 3 if syntax in self.refuse else 0
                accept += _item(0x21, bytes([cid, 0, result, 0]) + _item(0x40, IMPLICIT.encode()))
            at += 4 + length
        header = body[:4] + body[4:36] + b"\0" * 32
        user = _item(0x50, _item(0x51, struct.pack(">I", 16384)))
        conn.sendall(_pdu(2, header + _item(0x10, b"1.2.840.10008.3.1.1.1") + accept + user))
        message, command, data_bytes = b"", None, 0
        while True:
            kind, body = self._read_pdu(conn)
            if kind == 5:
                conn.sendall(_pdu(6, b"\0" * 4))
                self.events.append("released")
                return
            if kind == 7:
                self.events.append("aborted")
                return
            if kind != 4:
                return
            at = 0
            while at + 6 <= len(body):
                length = struct.unpack_from(">I", body, at)[0]
                cid, control = body[at + 4], body[at + 5]
                message += body[at + 6:at + 4 + length]
                at += 4 + length
                if not control & 1:
                    data_bytes += length - 2
                    if self.cut_after is not None and data_bytes >= self.cut_after:
                        self.events.append("cut")
                        conn.close()
                        raise ConnectionError("cut")
                if not control & 2:
                    continue
                if control & 1:
                    command, message = parse_elements(message), b""
                    if struct.unpack("<H", command.get((0, 0x800), b"\x01\x01"))[0] != 0x0101:
                        continue
                    data, cid_used = None, cid
                else:
                    data, message, cid_used = message, b"", cid
                self.events.append(("request", command, contexts.get(cid_used, "")))
                replies = self.answer(command, data, contexts.get(cid_used, ""))
                if replies == "abort":
                    conn.sendall(_pdu(7, b"\0\0\0\0"))
                    self.events.append("sent abort")
                    return
                for status, identifier in replies:
                    self._respond(conn, cid_used, command, status, identifier)
                command, data_bytes = None, 0

    def _respond(self, conn, cid, request, status, identifier):
        field = struct.unpack("<H", request[(0, 0x100)])[0] | 0x8000
        elements = [(0x0002, request.get((0, 0x0002), b""))]
        elements += [(0x0100, us(field)), (0x0120, request.get((0, 0x0110), us(1))),
                     (0x0800, us(0x0101 if identifier is None else 0)), (0x0900, us(status))]
        if (0, 0x1000) in request:
            elements.append((0x1000, request[(0, 0x1000)]))
        cmd = command_set(elements)
        conn.sendall(_pdu(4, struct.pack(">I", len(cmd) + 2) + bytes([cid, 3]) + cmd))
        if identifier is not None:
            conn.sendall(_pdu(4, struct.pack(">I", len(identifier) + 2) + bytes([cid, 2]) + identifier))


def associate_request(called, calling, syntaxes):
    """An A-ASSOCIATE-RQ proposing each abstract syntax with implicit VR little endian (ids 1, 3, ...)."""
    body = struct.pack(">HH", 1, 0) + called.ljust(16).encode() + calling.ljust(16).encode() + b"\0" * 32
    body += _item(0x10, b"1.2.840.10008.3.1.1.1")
    for i, syntax in enumerate(syntaxes):
        body += _item(0x20, bytes([2 * i + 1, 0, 0, 0]) + _item(0x30, syntax.encode()) + _item(0x40, IMPLICIT.encode()))
    return _pdu(1, body + _item(0x50, _item(0x51, struct.pack(">I", 16384))))


def pdata(context, control, value):
    return _pdu(4, struct.pack(">I", len(value) + 2) + bytes([context, control]) + value)


def read_pdu(conn):
    """(type, body) of the next PDU, or (None, b"") when the connection ends first."""
    try:
        head = b""
        while len(head) < 6:
            chunk = conn.recv(6 - len(head))
            if not chunk:
                return None, b""
            head += chunk
        kind, _, length = struct.unpack(">BBI", head)
        body = b""
        while len(body) < length:
            chunk = conn.recv(length - len(body))
            if not chunk:
                return None, b""
            body += chunk
        return kind, body
    except OSError:
        return None, b""


class RawSender:
    """A requester of bytes: associates with the proposed classes, sends a command and a data set
    as given, and reads what comes back."""

    def __init__(self, port, syntaxes, seconds=30):
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=seconds)
        self.conn.sendall(associate_request("ARCHIVE", "MODALITY", syntaxes))
        self.accepted = read_pdu(self.conn)[0] == 2

    def send(self, context, control, value):
        try:
            self.conn.sendall(pdata(context, control, value))
        except OSError:
            pass

    def answer(self):
        """("status", value) for a response, ("abort", source) for an A-ABORT, ("closed", None) otherwise."""
        kind, body = read_pdu(self.conn)
        if kind == 7:
            return ("abort", body[2])
        if kind == 4:
            command = parse_elements(body[6:])
            return ("status", struct.unpack("<H", command.get((0, 0x900), b"\xff\xff"))[0])
        return ("closed", None)

    def close(self):
        self.conn.close()
