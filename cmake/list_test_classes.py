#!/usr/bin/python3
"""Lists the unittest test classes of Python test files, one "module.Class" a line, for cmake to give each class
a ctest entry of its own (cmake/native.cmake tova_python_tests), so that classes run side by side.

Usage: list_test_classes.py [--check] SOURCE_ROOT FILE...

Reads the files without importing them (configuring needs none of their imports): a class counts when it
derives, within its file, from unittest.TestCase (or a name ending in TestCase) and has test methods, its own or
its bases' in the same file, as unittest's loader would run them. With --check it imports the files and fails
unless unittest's loader finds exactly those classes (a test missed by the list would run nowhere).
"""
import ast
import os
import sys


def classes_with_tests(tree: ast.Module) -> list:
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def base_names(node):
        for base in node.bases:
            if isinstance(base, ast.Name):
                yield base.id
            elif isinstance(base, ast.Attribute):
                yield base.attr

    def is_test_case(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return False
        return any(b.endswith("TestCase") and b not in classes or is_test_case(b, seen + (name,))
                   for b in base_names(node))

    def has_tests(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return False
        own = any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) and item.name.startswith("test")
                  for item in node.body)
        return own or any(has_tests(b, seen + (name,)) for b in base_names(node))

    return [name for name in classes if is_test_case(name) and has_tests(name)]


def listed(root: str, paths: list) -> list:
    names = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read(), path)
        module = os.path.splitext(os.path.relpath(path, root))[0].replace(os.sep, ".")
        names += [f"{module}.{name}" for name in classes_with_tests(tree)]
    return names


def loaded(root: str, paths: list) -> list:
    import unittest
    sys.path.insert(0, root)
    names = set()

    def walk(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            else:
                names.add(f"{type(test).__module__}.{type(test).__qualname__}")

    for path in paths:
        module = os.path.splitext(os.path.relpath(path, root))[0].replace(os.sep, ".")
        walk(unittest.defaultTestLoader.loadTestsFromName(module))
    return sorted(names)


def main() -> int:
    check = sys.argv[1:2] == ["--check"]
    args = sys.argv[2:] if check else sys.argv[1:]
    root, paths = args[0], [os.path.join(args[0], p) if not os.path.isabs(p) else p for p in args[1:]]
    names = listed(root, paths)
    if not check:
        print("\n".join(names))
        return 0
    found = loaded(root, paths)
    if sorted(names) != found:
        print(f"the ctest entries run {sorted(names)}, but unittest finds {found}", file=sys.stderr)
        return 1
    print(f"{len(names)} test classes, each in a ctest entry of its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
