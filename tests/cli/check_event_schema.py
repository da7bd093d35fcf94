#!/usr/bin/env python3
"""The command line's event schema is a valid JSON Schema (draft 2020-12), and an independent
validator agrees with the tests' own on a good and a bad event of each kind given.
Usage: check_event_schema.py SCHEMA EVENTS  (EVENTS: lines "good|bad <json>")."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed")
    sys.exit(77)

schema = json.load(open(sys.argv[1], encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = 0
for number, line in enumerate(open(sys.argv[2], encoding="utf-8"), 1):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    verdict, text = line.split(" ", 1)
    fits = validator.is_valid(json.loads(text))
    if fits != (verdict == "good"):
        print(f"line {number}: expected {verdict}, the validator says {'good' if fits else 'bad'}: {text}")
        failures += 1
sys.exit(1 if failures else 0)
