#!/usr/bin/env python3
"""The folders' include graph: prints it, and fails when it has a cycle or an
edge that goes up the layers.

The layers, lowest first: base; the synthesizer's units (synth/layer, then
synth/effects, which may use the layer's oscillator); the synthesizer (synth);
the song (song, and data, the built-in song's bytes); the platform's interface
(platform/platform.h) and its implementations; audio, and the MIDI
translation (midi); then the tools' shared helpers (toolkit), the song
toolchain's library (songlib), the shell, the tools, the C library and the
plugin on top. The container writer (writer) sits with the song. A folder may include its own layer's folders and
any below, never one above; within a layer the folders must not form a cycle.

Usage: scripts/check-layering.py [--graph]   (--graph: print every edge)
"""
import collections
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SOURCES = ["base", "synth", "song", "writer", "data", "platform", "audio", "midi", "toolkit", "songlib", "shell", "tools",
           "library", "plugin"]


def layer(folder):
    """The layer of a source folder: a folder may include its layer or lower."""
    ranks = [
        ("base", 0),
        ("synth/layer", 1),
        ("synth/effects", 2),
        ("synth", 3),
        ("song", 4),
        ("writer", 4),
        ("data", 4),
        ("platform", 5),
        ("audio", 6),
        ("midi", 6),
        ("toolkit", 7),
        ("songlib", 7),
        ("shell", 7),
        ("tools", 7),
        ("library", 7),
        ("plugin", 8),
    ]
    for prefix, rank in ranks:
        if folder == prefix or folder.startswith(prefix + "/"):
            return rank
    return None


def include_edges():
    edges = collections.defaultdict(list)  # (from, to) -> files
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for top in SOURCES:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".c", ".in")):
                    continue
                path = os.path.join(folder, name)
                source = os.path.relpath(folder, ROOT)
                with open(path, errors="replace") as f:
                    text = f.read()
                for target in include.findall(text):
                    if "/" not in target:
                        continue
                    target_folder = os.path.dirname(target)
                    if layer(target_folder) is None or target_folder == source:
                        continue
                    edges[(source, target_folder)].append(os.path.relpath(path, ROOT))
    return edges


def find_cycle(edges):
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph[node]):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def main():
    edges = include_edges()
    if "--graph" in sys.argv[1:]:
        for (a, b), files in sorted(edges.items()):
            print("%s -> %s (%d)" % (a, b, len(files)))
    problems = []
    for (a, b), files in sorted(edges.items()):
        if layer(b) > layer(a):
            problems.append("%s includes %s, a layer above it (%s)" % (a, b, ", ".join(sorted(files))))
    cycle = find_cycle(edges)
    if cycle:
        problems.append("the folders include each other in a cycle: " + " -> ".join(cycle))
    for problem in problems:
        print("check-layering: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
