#!/usr/bin/env python3
"""Prints the include circles among the sources under src/.

A module is a header with its .cpp (tools/ConnectDialog.h and .cpp are the
module tools/ConnectDialog); module A uses module B when either file of A
includes B's header. A circle is a set of two or more modules each reachable
from every other (a strongly connected set). Also prints the pairs of modules
that include each other directly. Exits 1 when there is a circle.

    scripts/include-circles.py            # the whole tree
    scripts/include-circles.py MODULE...  # exit 1 only if these are in a circle
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def module_graph():
    uses = {}
    for folder, _, files in os.walk(ROOT):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            module = os.path.splitext(os.path.relpath(path, ROOT))[0]
            targets = uses.setdefault(module, set())
            with open(path, errors="replace") as source:
                for line in source:
                    match = INCLUDE.match(line)
                    if match and os.path.exists(os.path.join(ROOT, match.group(1))):
                        used = os.path.splitext(match.group(1))[0]
                        if used != module:
                            targets.add(used)
    return uses


def circles(uses):
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for used in uses.get(node, ()):
            if used not in index:
                visit(used)
                low[node] = min(low[node], low[used])
            elif used in on_stack:
                low[node] = min(low[node], index[used])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(uses):
        if node not in index:
            visit(node)
    return found


def main():
    uses = module_graph()
    groups = circles(uses)
    for a in sorted(uses):
        for b in sorted(uses[a]):
            if a < b and a in uses.get(b, ()):
                print(f"include each other: {a} <-> {b}")
    for group in groups:
        print("circle: " + " -> ".join(group))
    wanted = sys.argv[1:]
    if wanted:
        caught = [m for m in wanted if any(m in g for g in groups)]
        for module in caught:
            print(f"{module} is in a circle")
        return 1 if caught else 0
    return 1 if groups else 0


if __name__ == "__main__":
    sys.exit(main())
