#!/usr/bin/python3
"""A GPS receiver on a unix socket, as GeoClue's network-nmea source reads one.

    nmea_socket_server.py SOCKET NMEA_FILE

Every connection gets the file's sentences from the start, one fix a second:
consecutive sentences that carry the same time of day (RMC, GGA) make one fix,
as a receiver sends them. Lines go out as written, ended by CRLF. After the
last fix the connection stays open and quiet, as a receiver without a view of
the sky stays connected, until the reader hangs up.
"""
import os
import socket
import sys
import threading
import time


def time_of_day(sentence):
    fields = sentence.split(",")
    if len(fields) > 1 and fields[0][3:] in ("RMC", "GGA", "GLL", "ZDA"):
        return fields[1]
    return None


def fixes(lines):
    """Sentences grouped by the fix they describe, in file order."""
    groups = []
    current = None
    for line in lines:
        stamp = time_of_day(line)
        if not groups or (stamp is not None and current is not None and stamp != current):
            groups.append([])
        if stamp is not None:
            current = stamp
        groups[-1].append(line)
    return groups


def serve(connection, groups):
    with connection:
        try:
            for group in groups:
                connection.sendall("".join(line + "\r\n" for line in group).encode("ascii", "replace"))
                time.sleep(1.0)
            while connection.recv(4096):
                pass
        except OSError:
            pass  # the reader went away


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: nmea_socket_server.py SOCKET NMEA_FILE")
    path, nmea_file = sys.argv[1], sys.argv[2]
    with open(nmea_file, encoding="ascii", errors="replace") as f:
        groups = fixes([line.rstrip("\r\n") for line in f if line.strip()])
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    # GeoClue may run as its own user.
    os.chmod(path, 0o666)
    server.listen(8)
    print("listening on", path, "with", len(groups), "fixes", flush=True)
    while True:
        connection, _ = server.accept()
        print("reader connected", flush=True)
        threading.Thread(target=serve, args=(connection, groups), daemon=True).start()


if __name__ == "__main__":
    main()
