#!/usr/bin/env python3
"""Checks a JSON document on standard input against docs/json/NAME.schema.json
and prints "NAME: valid" or each violation. Handles the parts of JSON Schema
that those files use: type, enum, properties, required,
additionalProperties: false, items, minItems, maxItems, minimum, pattern and
$ref to #/$defs/... in the same or a sibling file.

Usage: check_json.py SCHEMA_DIR NAME
"""
import json
import re
import sys
from pathlib import Path

TYPES = {
    "object": dict, "array": list, "string": str, "boolean": bool,
    "null": type(None), "number": (int, float), "integer": int,
}


def type_ok(value, name):
    if name in ("integer", "number") and isinstance(value, bool):
        return False
    return isinstance(value, TYPES[name])


def check(value, schema, where, folder, base, errors):
    if "$ref" in schema:
        target, _, pointer = schema["$ref"].partition("#")
        document = base if not target else json.loads((folder / target).read_text())
        for part in pointer.strip("/").split("/"):
            document = document[part]
        check(value, document, where, folder, base if not target else
              json.loads((folder / target).read_text()), errors)
        return
    kinds = schema.get("type")
    if kinds is not None:
        kinds = kinds if isinstance(kinds, list) else [kinds]
        if not any(type_ok(value, k) for k in kinds):
            errors.append(f"{where}: {value!r} is not of type {kinds}")
            return
    if "enum" in schema and value not in schema["enum"]:
        errors.append(f"{where}: {value!r} not in {schema['enum']}")
    if isinstance(value, dict):
        properties = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                errors.append(f"{where}: missing {key!r}")
        for key, item in value.items():
            if key in properties:
                check(item, properties[key], f"{where}.{key}", folder, base, errors)
            elif schema.get("additionalProperties") is False:
                errors.append(f"{where}: unexpected {key!r}")
    if isinstance(value, list):
        if len(value) < schema.get("minItems", 0) or len(value) > schema.get("maxItems", 1e9):
            errors.append(f"{where}: {len(value)} items")
        for i, item in enumerate(value):
            if "items" in schema:
                check(item, schema["items"], f"{where}[{i}]", folder, base, errors)
    if isinstance(value, (int, float)) and "minimum" in schema and value < schema["minimum"]:
        errors.append(f"{where}: {value} below {schema['minimum']}")
    if isinstance(value, str) and "pattern" in schema and not re.search(schema["pattern"], value):
        errors.append(f"{where}: {value!r} does not match {schema['pattern']}")


def main():
    folder, name = Path(sys.argv[1]), sys.argv[2]
    schema = json.loads((folder / f"{name}.schema.json").read_text())
    errors = []
    check(json.load(sys.stdin), schema, name, folder, schema, errors)
    print("\n".join(errors) if errors else f"{name}: valid")
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
