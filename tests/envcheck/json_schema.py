# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""A small JSON Schema validator, python3's standard library only: the keywords that
tools/fw_envcheck/fw_envcheck.schema.json uses (type, const, enum, required, properties,
additionalProperties false, items, maxItems, minimum, maximum, minLength). A keyword it does
not know is an error, so the schema cannot use one that would go unchecked."""

ANNOTATIONS = {"$schema", "$id", "title", "description"}
KNOWN = ANNOTATIONS | {"type", "const", "enum", "required", "properties",
                       "additionalProperties", "items", "maxItems", "minimum", "maximum",
                       "minLength"}


def _is(value, kind):
    if kind == "null":
        return value is None
    if kind == "boolean":
        return isinstance(value, bool)
    if kind == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    if kind == "string":
        return isinstance(value, str)
    if kind == "array":
        return isinstance(value, list)
    if kind == "object":
        return isinstance(value, dict)
    raise ValueError(f"unknown type {kind!r} in the schema")


def _same(a, b):
    # JSON's true is not 1, and null is not false.
    return type(a) is type(b) and a == b


def errors(value, schema, where="$"):
    """Every way `value` breaks `schema`, as 'PATH: what' lines; empty when it conforms."""
    unknown = set(schema) - KNOWN
    if unknown:
        raise ValueError(f"{where}: schema keywords not implemented: {sorted(unknown)}")
    found = []
    if "type" in schema:
        kinds = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(_is(value, k) for k in kinds):
            return [f"{where}: {value!r} is not of type {kinds}"]
    if "const" in schema and not _same(value, schema["const"]):
        found.append(f"{where}: {value!r} is not {schema['const']!r}")
    if "enum" in schema and not any(_same(value, e) for e in schema["enum"]):
        found.append(f"{where}: {value!r} is not one of {schema['enum']}")
    if _is(value, "integer"):
        if "minimum" in schema and value < schema["minimum"]:
            found.append(f"{where}: {value} is below {schema['minimum']}")
        if "maximum" in schema and value > schema["maximum"]:
            found.append(f"{where}: {value} is above {schema['maximum']}")
    if _is(value, "string") and len(value) < schema.get("minLength", 0):
        found.append(f"{where}: {value!r} is shorter than {schema['minLength']}")
    if _is(value, "object"):
        for key in schema.get("required", []):
            if key not in value:
                found.append(f"{where}: {key!r} is missing")
        properties = schema.get("properties", {})
        for key, item in value.items():
            if key in properties:
                found += errors(item, properties[key], f"{where}.{key}")
            elif schema.get("additionalProperties", True) is False:
                found.append(f"{where}: {key!r} is not allowed")
    if _is(value, "array"):
        if "maxItems" in schema and len(value) > schema["maxItems"]:
            found.append(f"{where}: more than {schema['maxItems']} items")
        if "items" in schema:
            for i, item in enumerate(value):
                found += errors(item, schema["items"], f"{where}[{i}]")
    return found
