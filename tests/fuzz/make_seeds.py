#!/usr/bin/env python3
"""Writes a few well-formed update files into the folder given, as a start for the fuzzer."""
import json
import os
import struct
import sys


def byte_array(data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + data


def text(value: str) -> bytes:
    utf16 = value.encode("utf-16-be")
    return struct.pack(">I", len(utf16)) + utf16


def header(target: str) -> bytes:
    return byte_array(json.dumps({"update_version": target}).encode())


def part(head: dict, payload: str, note: str = "n") -> bytes:
    return byte_array(json.dumps(head).encode()) + text(note) + text(payload)


SEEDS = {
    "sql": header("2.0") + part({"version": "1.5", "type": "sqlQuery"},
                                "INSERT INTO lists (LIST_NAME) VALUES ('a')"),
    "ignored": header("2.0") + part({"version": "1.5", "ignore_errors": True}, "INSERT INTO nowhere VALUES (1)")
    + part({"version": "2.0"}, "UPDATE docs SET FNAME = 'b'; DELETE FROM docs"),
    "crutch": header("1.1") + part({"version": "1.1", "type": "cppFunction", "function_name": "crutchFrdoA"},
                                   '[{"tag":"#B","type":1,"list":IDL_SEX},'
                                   '{"tag":"#T","type":4,"content":[{"listID":"IDL_YES_NO"}]}]'),
    "trigger": header("3") + part({"version": "3"},
                                  "CREATE TRIGGER t AFTER INSERT ON lists BEGIN SELECT 1; END; SELECT 2"),
    "skipped": header("1.0.0.1") + part({"version": "0.9"}, "DROP TABLE docs") + part({"version": "1.0.0.1"}, "COMMIT"),
}

os.makedirs(sys.argv[1], exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(data)
