#!/usr/bin/env python3
"""Fails when a shell folder names a product.

The shell reads its product through product/declaration.h alone, so a
product's name (any case) has no business in the shell's folders, in a file's
contents or in its path. Products, tests and docs may name it.

  shell_names_no_product.py ROOT WORD FOLDER...
"""
import pathlib
import sys


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    word = sys.argv[2].lower().encode()
    found = []
    for folder in sys.argv[3:]:
        base = root / folder
        if not base.is_dir():
            print(f"no shell folder {base}")
            return 2
        for path in sorted(base.rglob("*")):
            if not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            if word in rel.lower().encode() or word in path.read_bytes().lower():
                found.append(rel)
    for rel in found:
        print(f"names the product: {rel}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
