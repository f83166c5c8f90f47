#!/usr/bin/env python3
"""Validates a JSON document against a JSON Schema; prints every problem."""
import json
import sys

import jsonschema


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_schema.py SCHEMA DOCUMENT")
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        document = json.load(f)
    validator = jsonschema.Draft7Validator(schema)
    problems = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for problem in problems:
        where = "/".join(str(p) for p in problem.absolute_path) or "(document)"
        print(f"{where}: {problem.message}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
