#!/usr/bin/env python3
"""The journal model of the distributed tests (journal_model.py), without
GlusterFS: on the journals that `make test-distributed` recorded, checked
in under tests/distributed/journals/, and on small hand-written ones.

Usage: journal_model_test.py CASE...     (journal_model_test.py --list-cases)

A recorded case NAME is NAME.journal, NAME.data and NAME.uncertain (the
entries of operations that failed after they may have reached the file);
`make test-distributed JOURNALS=tests/distributed/journals` records them
again. Only the Python standard library is used.
"""
import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import journal_model  # noqa: E402
import script_support  # noqa: E402
from script_support import check  # noqa: E402

JOURNALS = os.path.join(HERE, "journals")


def rec(name):
    """A record as record_journal writes it: its name padded with dots."""
    return name.ljust(16, ".")


def data(*names):
    return b"".join(rec(n).encode() for n in names)


def recorded():
    """(name, journal entries, data, uncertain entries) of every recorded
    case."""
    cases = []
    for path in sorted(glob.glob(os.path.join(JOURNALS, "*.journal"))):
        base = path[:-len(".journal")]
        with open(path, "rb") as f:
            journal = journal_model.entries(f.read())
        with open(base + ".data", "rb") as f:
            content = f.read()
        with open(base + ".uncertain", "rb") as f:
            uncertain = journal_model.entries(f.read())
        cases.append((os.path.basename(base), journal, content, uncertain))
    return cases


def case_recorded():
    """Each recorded data file is its journal's replay, with the uncertain
    operations in or out; and it is not once an acknowledged entry that
    changed the data is left out, or the last record is lost."""
    cases = recorded()
    check(any(name == "records" for name, _, _, _ in cases),
          "no records.journal in %s" % JOURNALS)
    for name, journal, content, uncertain in cases:
        check(journal, "%s: an empty journal" % name)
        check(journal_model.explained(content, journal, uncertain),
              "%s: the data (%d bytes) is not the replay of its %d entries "
              "and %d uncertain ones" % (name, len(content), len(journal),
                                         len(uncertain)))
        if not uncertain:
            check(journal_model.replay(journal) == content,
                  "%s: the data is not the exact replay" % name)
        for at, entry in enumerate(journal):
            if entry.split()[0] in "AIW":
                without = journal[:at] + journal[at + 1:]
                check(not journal_model.explained(content, without,
                                                  uncertain),
                      "%s: the data is explained without entry %d (%s)"
                      % (name, at, entry.strip()))
                break
        if content:
            check(not journal_model.explained(content[:-16], journal,
                                              uncertain),
                  "%s: the data less its last record is explained" % name)
            check(journal_model.lost_records(content[:-16], journal) >= 1 or
                  uncertain, "%s: a lost record is not counted" % name)


# (entries, the data they replay to, or the message that refuses them)
REPLAYS = [
    ([], data(), None),
    (["A 0 " + rec("a"), "A 1 " + rec("b")], data("a", "b"), None),
    # An insert may name one past the last record: it appends.
    (["A 0 " + rec("a"), "I 1 " + rec("b"), "I 0 " + rec("c")],
     data("c", "a", "b"), None),
    (["A 0 " + rec("a"), "A 1 " + rec("b"), "W 0 " + rec("c"), "D 1"],
     data("c"), None),
    # Entries padded with spaces, as the journal file holds them.
    ([("A 0 " + rec("a")).ljust(31)], data("a"), None),
    (["A 1 " + rec("a")], None, "journal entry 0: append got record 1 of 0"),
    (["A 0 " + rec("a"), "A 0 " + rec("b")], None,
     "journal entry 1: append got record 0 of 1"),
    (["A 0 " + rec("a"), "W 1 " + rec("b")], None,
     "journal entry 1: W of record 1 of 1"),
    (["A 0 " + rec("a"), "I 2 " + rec("b")], None,
     "journal entry 1: I of record 2 of 1"),
    (["D 0"], None, "journal entry 0: D of record 0 of 0"),
    (["A 0 " + rec("a"), "D -1"], None, "journal entry 1: D of record -1 of 1"),
]


def case_accepted_and_refused():
    """Small journals: each replays to its data, or is refused at the
    entry that no earlier state allows."""
    for entries, want, refused in REPLAYS:
        try:
            got = journal_model.replay(entries)
            check(refused is None and got == want,
                  "%s: replayed to %r, want %s" % (
                      entries, got, refused or want))
        except journal_model.Refused as why:
            check(str(why) == refused,
                  "%s: refused with %r, want %s" % (entries, str(why),
                                                    refused or want))
        if want is not None:
            check(journal_model.explained(want, entries, []),
                  "%s: its replay is not explained" % (entries,))
        else:
            check(not journal_model.explained(b"", entries, []),
                  "%s: a refused journal explains the empty file"
                  % (entries,))


BASE = ["A 0 " + rec("w00.0000"), "A 1 " + rec("w01.0000")]

# (uncertain entries, the data on the bricks, whether it is explained)
UNCERTAIN = [
    # An uncertain append that did not reach the file, and one that did.
    (["A 2 " + rec("w02.0000")], data("w00.0000", "w01.0000"), True),
    (["A 2 " + rec("w02.0000")],
     data("w00.0000", "w01.0000", "w02.0000"), True),
    # An insert that reached the file before later entries were made.
    (["I 0 " + rec("w02.0000")], data("w02.0000", "w00.0000", "w01.0000"),
     True),
    (["I 1 " + rec("w02.0000")], data("w00.0000", "w02.0000", "w01.0000"),
     True),
    # A write and a delete that took effect.
    (["W 1 " + rec("w02.0000")], data("w00.0000", "w02.0000"), True),
    (["D 0"], data("w01.0000"), True),
    # Two uncertain operations, both in, one in, none in.
    (["A 2 " + rec("w02.0000"), "D 0"], data("w01.0000", "w02.0000"), True),
    (["A 2 " + rec("w02.0000"), "D 0"], data("w01.0000"), True),
    (["A 2 " + rec("w02.0000"), "D 0"], data("w00.0000", "w01.0000"), True),
    # A record no entry, certain or not, made; one lost; a torn order.
    (["A 2 " + rec("w02.0000")],
     data("w00.0000", "w01.0000", "w09.0000"), False),
    (["A 2 " + rec("w02.0000")], data("w00.0000"), False),
    ([], data("w01.0000", "w00.0000"), False),
    # Three uncertain operations are more than the model searches.
    (["A 2 " + rec("w02.0000"), "A 3 " + rec("w03.0000"),
      "A 4 " + rec("w04.0000")],
     data("w00.0000", "w01.0000", "w02.0000"), False),
]

# (record_journal's message, the entry it names)
FAILED = [
    ("record_journal: I 3 w03.0007........ failed (152 - Drive Not Ready)",
     "I 3 w03.0007........"),
    ("record_journal: D 4 failed (5 - Access Denied)\n", "D 4"),
    ("record_journal: A 7 w01.0002........ (its journal entry) failed "
     "(152 - Drive Not Ready)", "A 7 w01.0002........"),
    ("record_journal: A -1 w01.0002........ failed (162 - Unlisted)",
     "A -1 w01.0002........"),
    ("record_journal: Lock failed (5 - Access Denied)", None),
    ("record_journal: opening DATA.DAT failed (2 - File Not Found)", None),
]


def case_uncertain():
    """faults.py's uncertain operations: data with each of them in (at any
    place) or out is explained, data with anything else is not; a failed
    operation's message names its entry."""
    for uncertain, content, want in UNCERTAIN:
        check(journal_model.explained(content, BASE, uncertain) == want,
              "%s on %s, data %r: explained() should be %s"
              % (uncertain, BASE, content, want))
    for message, entry in FAILED:
        got = journal_model.failed_entry(message)
        check(got == entry, "%r names %r, want %r" % (message, got, entry))


if __name__ == "__main__":
    sys.exit(script_support.run_cases(globals(), usage=__doc__,
                                      properties={"TIMEOUT": 60}))
