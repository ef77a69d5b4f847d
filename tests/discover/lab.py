#!/usr/bin/python3
"""Helpers of the discovery network test (network_test.sh).

  lab.py dataset WALK SERIAL OUT   writes the pass_persist data set (printer_mib_agent.py's
                                   JSON) of a recorded walk; a walk that has a serial number
                                   gets SERIAL instead ("-": keep none)
  lab.py expect WALK SERIAL        prints what discovery must show of that agent, as the JSON
                                   fields "model" and "serial" (null: the walk has none)
  lab.py snmp-ready ADDRESS        succeeds once the agent at ADDRESS:161 answers
  lab.py added RESULT COUNT PORTS  checks what `discover --add` wrote
  lab.py empty RESULT MS MOST      checks the discovery of an empty namespace
  lab.py check RESULT PLAN         checks a `zoprt --json discover` result against the plan
  lab.py v3 RESULT ADDRESS SERIAL OTHERS LOSSY
                                   checks an SNMPv3 broadcast: the one v3 printer at ADDRESS
                                   with SERIAL, and every other agent of OTHERS (addresses
                                   joined by commas) refused for an unknown user, except
                                   perhaps those of LOSSY
  lab.py live URL NAMES... ports   waits until the dashboard shows every NETn port live
"""
import json
import sys
import time
import urllib.request

PASS_TYPES = {"2": "integer", "4": "string", "4x": "octet", "6": "objectid", "64": "ipaddress",
              "65": "counter", "66": "gauge", "67": "timeticks"}
SERIAL = "1.3.6.1.2.1.43.5.1.1.17.1"
DEVICE_DESCR = "1.3.6.1.2.1.25.3.2.1.3.1"


def rows(walk):
    with open(walk, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("|", 2)
            if len(parts) == 3:
                yield parts


def dataset(walk, serial, out):
    values = {}
    for oid, kind, value in rows(walk):
        if kind not in PASS_TYPES:
            continue
        if kind == "4x":
            value = " ".join(value[i:i + 2] for i in range(0, len(value), 2))
        if oid == SERIAL and serial != "-":
            value = serial
        values["." + oid] = [PASS_TYPES[kind], value]
    with open(out, "w") as f:
        json.dump({"values": values, "writable": []}, f)


def expect(walk, serial):
    found = {oid: value for oid, _, value in rows(walk)}
    fields = {"model": found.get(DEVICE_DESCR), "serial": serial if SERIAL in found else None}
    print(json.dumps(fields)[1:-1])


def snmp_ready(address):
    import socket
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.3)
    # GetRequest of sysUpTime.0, SNMPv2c, community "public".
    s.sendto(bytes.fromhex("302602010104067075626c6963a019020101020100020100300e300c06082b"
                           "060102010103000500"), (address, 161))
    s.recv(2048)


def added(result_path, count, ports_path):
    with open(result_path) as f:
        out = json.load(f)
    names = [a["port"] for a in out["added"]]
    if len(names) != int(count) or any("error" in a for a in out["added"]):
        fail("--add wrote %r, expected %s ports" % (out["added"], count))
    if len(set(names)) != len(names):
        fail("--add gave two printers one name: %r" % names)
    unserved = [p for p in out["printers"] if p["servedBy"] is None]
    if int(count) == 0 and unserved:
        fail("printers not served after --add: %r" % unserved)
    with open(ports_path) as f:
        lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
    if ["localhost", "SIM1", "sim:bidi"] not in [l[:3] for l in lines]:
        fail("the ports file lost the embedded default port")
    print("ok: --add wrote %d ports" % len(names))


def empty(result_path, took, most):
    with open(result_path) as f:
        out = json.load(f)
    if out["printers"] or int(took) > int(most):
        fail("in an empty namespace: %r after %s ms" % (out, took))
    print("ok: an empty namespace gives an empty list after %s ms" % took)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(result_path, plan_path):
    with open(result_path) as f:
        result = json.load(f)
    with open(plan_path) as f:
        plan = json.load(f)
    printers = result["printers"]
    problems = []
    by_address = {}
    for row in printers:
        for address in row["addresses"]:
            by_address.setdefault(address, []).append(row)
    for host in plan["printers"]:
        found = by_address.get(host["address"], [])
        if len(found) != 1:
            problems.append("%s (%s) found %d times" % (host["address"], host["kind"], len(found)))
            continue
        row = found[0]
        if row["makeAndModel"] != host["model"]:
            problems.append("%s: model %r, expected %r" % (host["address"], row["makeAndModel"],
                                                           host["model"]))
        if row["backend"] != host["kind"]:
            problems.append("%s: backend %s, expected %s" % (host["address"], row["backend"],
                                                             host["kind"]))
        if host["kind"] == "ipp":
            if not row["uuid"] or not row["uri"].startswith("ipp://%s:" % host["address"]):
                problems.append("%s: uuid %r uri %r" % (host["address"], row["uuid"], row["uri"]))
        else:
            if row["serial"] != host.get("serial"):
                problems.append("%s: serial %r, expected %r" % (host["address"], row["serial"],
                                                                host.get("serial")))
            if row["uri"] != "snmp://" + host["address"]:
                problems.append("%s: uri %r" % (host["address"], row["uri"]))
    planned = {h["address"] for h in plan["printers"]}
    for row in printers:
        if not planned.intersection(row["addresses"]):
            problems.append("found something that is no planned printer: %r" % row)
    uuids = [row["uuid"] for row in printers if row["uuid"]]
    if len(uuids) != len(set(uuids)):
        problems.append("a UUID stands in two rows")
    if len(printers) != len(plan["printers"]):
        problems.append("%d rows for %d printers" % (len(printers), len(plan["printers"])))
    answered = {agent["address"] for agent in result["notPrinters"]}
    for address in plan["notPrinters"]:
        if address in by_address:
            problems.append("%s is no printer but was listed" % address)
        if address not in answered:
            problems.append("%s (no printer) did not answer at all: the check proves nothing"
                            % address)
    if result["elapsedMs"] > plan["timeoutMs"]:
        problems.append("discovery took %d ms" % result["elapsedMs"])
    if problems:
        fail("\n  ".join([""] + problems))
    print("ok: %d printers, each once, in %d ms" % (len(printers), result["elapsedMs"]))


def v3(result_path, address, serial, others, lossy):
    with open(result_path) as f:
        result = json.load(f)
    problems = []
    printers = result["printers"]
    if len(printers) != 1 or printers[0]["addresses"] != [address]:
        problems.append("SNMPv3 found %r, expected the printer at %s" % (printers, address))
    else:
        row = printers[0]
        serial = None if serial == "-" else serial  # "-": the printer's walk has no serial
        if row["serial"] != serial or row["portOptions"].get("version") != "3":
            problems.append("SNMPv3 printer %r, expected serial %s" % (row, serial))
        if "passphrase" in json.dumps(row) or "zd-v3-" in json.dumps(result):
            problems.append("a pass phrase is shown: %r" % row)
    refused = {agent["address"]: agent for agent in result["refused"]}
    expected = set(filter(None, others.split(",")))
    may_miss = set(filter(None, lossy.split(",")))
    for other in sorted(expected - set(refused) - may_miss):
        problems.append("%s did not refuse the unknown user" % other)
    for agent in refused.values():
        if agent["address"] not in expected:
            problems.append("refused by an agent not planned: %r" % agent)
        elif agent["causes"][0]["report"] not in ("usmStatsUnknownUserNames", None):
            problems.append("%s refused with %r" % (agent["address"], agent["causes"]))
    if result["notPrinters"]:
        problems.append("SNMPv3 listed no-printers it cannot have read: %r" % result["notPrinters"])
    if problems:
        fail("\n  ".join([""] + problems))
    print("ok: SNMPv3 broadcast found the v3 printer and %d agents refusing the user in %d ms"
          % (len(refused), result["elapsedMs"]))


def live(url, deadline_seconds):
    # The dashboard listens on loopback inside the discovering host's namespace.
    deadline = time.monotonic() + float(deadline_seconds)
    last = None
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(url + "/api/printers", timeout=5) as answer:
                cards = json.load(answer)["printers"]
            ours = [c for c in cards if c["port"].startswith("NET")]
            down = [c["port"] + ":" + c["state"] for c in ours if not c["available"]]
            last = "%d ports NETn, not live: %s" % (len(ours), " ".join(down) or "none")
            if ours and not down:
                print("ok: %d added ports live" % len(ours))
                return len(ours)
        except OSError as e:
            last = str(e)
        time.sleep(0.5)
    fail("the dashboard did not show every added port live: " + str(last))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "dataset":
        dataset(*sys.argv[2:5])
    elif command == "expect":
        expect(sys.argv[2], sys.argv[3])
    elif command == "snmp-ready":
        snmp_ready(sys.argv[2])
    elif command == "added":
        added(*sys.argv[2:5])
    elif command == "empty":
        empty(*sys.argv[2:5])
    elif command == "check":
        check(sys.argv[2], sys.argv[3])
    elif command == "v3":
        v3(*sys.argv[2:7])
    elif command == "live":
        count = live(sys.argv[2], sys.argv[3])
        if len(sys.argv) > 4 and count != int(sys.argv[4]):
            fail("%d ports live, expected %s" % (count, sys.argv[4]))
    else:
        fail("unknown command " + command)
