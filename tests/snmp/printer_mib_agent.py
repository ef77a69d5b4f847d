#!/usr/bin/python3
"""A Printer MIB data set served to snmpd through pass_persist.

The data file is JSON: {"values": {"OID": [TYPE, VALUE], ...}, "writable": [OID, ...]}.
TYPE is a pass type (integer, gauge, counter, timeticks, objectid, string, octet); an
octet VALUE is hex ("00 3f"). With "stuck": true in the file, a getnext inside the data set answers the OID it was
given: an agent whose walk never advances. The file is read again whenever it changes, so a test can
rewrite it between polls; a SET of a writable object is written back to it.
"""
import bisect
import json
import os
import sys


def key(oid):
    return tuple(int(p) for p in oid.strip(".").split(".") if p)


class DataSet:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.values = {}
        self.writable = set()
        self.order = []
        self.stuck = False

    def load(self):
        try:
            stamp = os.stat(self.path).st_mtime_ns
        except OSError:
            return
        if stamp == self.stamp:
            return
        with open(self.path) as f:
            data = json.load(f)
        self.stamp = stamp
        self.values = {key(k): v for k, v in data.get("values", {}).items()}
        self.writable = {key(k) for k in data.get("writable", [])}
        self.order = sorted(self.values)
        self.stuck = bool(data.get("stuck", False))

    def save(self):
        data = {"values": {"." + ".".join(map(str, k)): v for k, v in self.values.items()},
                "writable": ["." + ".".join(map(str, k)) for k in sorted(self.writable)]}
        temp = self.path + ".tmp"
        with open(temp, "w") as f:
            json.dump(data, f)
        os.replace(temp, self.path)
        self.stamp = os.stat(self.path).st_mtime_ns

    def next_after(self, oid):
        i = bisect.bisect_right(self.order, oid)
        return self.order[i] if i < len(self.order) else None


def answer(k, value):
    print("." + ".".join(map(str, k)))
    print(value[0])
    print(value[1])


def main():
    data = DataSet(sys.argv[1])
    out = sys.stdout
    for line in sys.stdin:
        command = line.strip()
        if command == "PING":
            print("PONG")
        elif command in ("get", "getnext"):
            oid = key(sys.stdin.readline())
            data.load()
            k = oid if command == "get" or (data.stuck and oid in data.values) else data.next_after(oid)
            if k is not None and k in data.values:
                answer(k, data.values[k])
            else:
                print("NONE")
        elif command == "set":
            oid = key(sys.stdin.readline())
            kind, _, value = sys.stdin.readline().strip().partition(" ")
            data.load()
            if oid not in data.writable or oid not in data.values:
                print("not-writable")
            elif data.values[oid][0] != kind:
                print("wrong-type")
            else:
                if kind == "string" and len(value) >= 2 and value[0] == '"' and value[-1] == '"':
                    value = value[1:-1]
                data.values[oid] = [kind, int(value) if kind == "integer" else value]
                data.save()
                print("DONE")
        elif command == "":
            continue
        else:
            print("NONE")
        out.flush()


if __name__ == "__main__":
    main()
