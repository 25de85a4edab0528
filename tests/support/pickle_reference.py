"""Python's own pickle module as the reference for the settings file bytes.

Usage: pickle_reference.py DIR

DIR/cases.json holds a list of cases; each case is a list of entries
["s", text] / ["f", float text] / ["i", integer]. For case N the script
writes DIR/N.python (pickle.dumps of the list, protocol 3) and checks that
pickle.loads of DIR/N.ours (the bytes our writer produced) gives the same
list back, with the same entry types. It prints one JSON object:
{"loads": [true/false per case], "errors": [text per case]}.

DIR/files.json (optional) lists extra lists to write as DIR/file-N.pkl with
the given protocol, for the reader tests: [{"protocol": 3, "entries": [...]}].
"""

import json
import os
import pickle
import sys


def value(entry):
    kind, v = entry
    if kind == "s":
        return v
    if kind == "f":
        return float(v)
    if kind == "i":
        return int(v)
    raise ValueError(kind)


def key(v):
    # float.hex keeps NaN, -0.0 and every bit of precision comparable.
    return (type(v).__name__, v.hex() if isinstance(v, float) else v)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    loads = []
    errors = []
    for number, case in enumerate(cases):
        expected = [value(e) for e in case]
        with open(os.path.join(folder, "%d.python" % number), "wb") as f:
            f.write(pickle.dumps(expected, protocol=3))
        try:
            with open(os.path.join(folder, "%d.ours" % number), "rb") as f:
                got = pickle.loads(f.read())
            same = isinstance(got, list) and [key(v) for v in got] == [key(v) for v in expected]
            loads.append(same)
            errors.append("" if same else repr(got))
        except Exception as e:  # a stream pickle refuses is a failure to report
            loads.append(False)
            errors.append(repr(e))

    files_path = os.path.join(folder, "files.json")
    if os.path.exists(files_path):
        with open(files_path, encoding="utf-8") as f:
            files = json.load(f)
        for number, case in enumerate(files):
            entries = [value(e) for e in case["entries"]]
            with open(os.path.join(folder, "file-%d.pkl" % number), "wb") as f:
                f.write(pickle.dumps(entries, protocol=case["protocol"]))

    print(json.dumps({"loads": loads, "errors": errors}))


main()
