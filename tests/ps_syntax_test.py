#!/usr/bin/env python3
"""Every PowerShell script the agent carries is ASCII with LF line ends,
begins and ends with a line feed, and parses without an ERROR or MISSING
node. Usage: ps_syntax_test.py DUMP_SCRIPTS NODE CHECK_MJS FOLDER"""
import os
import subprocess
import sys


def main():
    dump, node, check, folder = sys.argv[1:5]
    os.makedirs(folder, exist_ok=True)
    files = subprocess.run([dump, folder], check=True, capture_output=True, text=True).stdout.split()
    problems = []
    for path in files:
        data = open(path, 'rb').read()
        wrapped = os.path.basename(path).startswith('component_')
        if not wrapped and (not data.startswith(b'\n') or not data.endswith(b'\n')):
            problems.append(f'{path}: does not begin and end with a line feed')
        if b'\r' in data or any(b > 0x7F for b in data):
            problems.append(f'{path}: not ASCII with LF line ends')
    parsed = subprocess.run([node, check, *files])
    if parsed.returncode != 0:
        problems.append('PowerShell syntax check failed')
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
