#!/usr/bin/env bash
# arr2json's documents against docs/arrangement.schema.json, with Python's jsonschema: the
# catalogue of the fixture writer (damaged files included), more names than the listing shows,
# files of random records, inputs that cannot be read, in both forms.
# usage: json_schema_test.sh ARR2JSON MAKE_FIXTURE SCHEMA
set -euo pipefail
arr2json=$1 make_fixture=$2 schema=$3

# Any Python with jsonschema: the one on the PATH, or Debian's with python3-jsonschema.
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import jsonschema' 2>/dev/null; then python=$candidate; break; fi
done
if [ -z "$python" ]; then
  echo "json_schema_test: no Python with jsonschema (apt-get install python3-jsonschema)" >&2
  exit 1
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$make_fixture" samples "$dir/files"
"$make_fixture" plain 70 "$dir/files/plain-70.arr"
mkdir "$dir/folder"

"$python" - "$arr2json" "$schema" "$dir" <<'PYTHON'
import json, random, struct, subprocess, sys
from pathlib import Path
import jsonschema

arr2json, schema_path, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
schema = json.loads(Path(schema_path).read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

# Records of random bytes behind a valid header, with a gap and a tail: every coded value meets
# its text or its number.
for seed, count in [(1, 300), (2, 65)]:
    generator = random.Random(seed)
    noise = lambda n: bytes(generator.randrange(256) for _ in range(n))
    gap = noise(7)
    header = b"ZEVA" + noise(12) + struct.pack("<ii", 32 + len(gap), 10 * count + 3) + noise(8)
    (work / "files" / f"random-{seed}.arr").write_bytes(
        header + gap + noise(count * (10 + 131)) + noise(40))

inputs = sorted(str(p) for p in (work / "files").iterdir())
inputs += [str(work / "missing.arr"), str(work / "folder")]
failures = 0
for form in ([], ["--pretty"]):
    out = subprocess.run([arr2json, *form, *inputs], capture_output=True).stdout.decode()
    # --pretty spreads a document over lines; raw_decode takes one after the other.
    decoder, at, documents = json.JSONDecoder(), 0, []
    while at < len(out):
        document, at = decoder.raw_decode(out, at)
        documents.append(document)
        at += 1  # the line break behind it
    if len(documents) != len(inputs):
        print(f"{len(documents)} documents for {len(inputs)} inputs {form}")
        failures += 1
    for path, document in zip(inputs, documents):
        for error in validator.iter_errors(document):
            print(f"{path} {form}: {error.json_path}: {error.message}")
            failures += 1
print(f"{len(inputs)} inputs in both forms, {failures} failures")
sys.exit(1 if failures else 0)
PYTHON
