#!/usr/bin/env python3
"""Writes a BibTeX library of N generated articles (default 2000) to standard output.

The real-world check of big windows: JabRef showing such a library (2 000
entries make a main-window table of 20 000 cells), started from the project's
root after a release build with
    bench/linux_bridge/bib_library.py 2000 > /tmp/library.bib
    ../shared/apps/start.sh jabref /tmp/library.bib
then timed with `corvane select HWND` and `corvane refresh` against a running
corvane-server. The same seed gives the same library every time.
"""
import random, sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
rng = random.Random(16)
surnames = ["Smith", "Nguyen", "Garcia", "Müller", "Rossi", "Kowalski", "Tanaka", "Okafor", "Silva", "Dubois"]
words = ["adaptive", "bridge", "snapshot", "window", "table", "selector", "latency", "accessibility",
         "tree", "event", "graph", "parallel", "memory", "model", "study", "method"]
journals = ["Journal of Software", "Computing Surveys", "Transactions on Interfaces", "Letters in Tools"]
for i in range(n):
    authors = " and ".join(f"{rng.choice(surnames)}, {chr(65 + rng.randrange(26))}." for _ in range(rng.randint(1, 3)))
    title = " ".join(rng.choice(words) for _ in range(rng.randint(3, 8))).capitalize()
    print(f"@article{{key{i:05d},\n  author = {{{authors}}},\n  title = {{{title}}},\n"
          f"  journal = {{{rng.choice(journals)}}},\n  year = {{{rng.randint(1980, 2026)}}},\n"
          f"  volume = {{{rng.randint(1, 60)}}},\n  pages = {{{rng.randint(1, 400)}--{rng.randint(401, 800)}}}\n}}\n")
