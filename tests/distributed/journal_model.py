"""The model of record_journal's shared record file: what a journal of its
operations says the data file must hold (standard library only).

record_journal (tests/distributed/record_journal.cc) makes locked record
operations on DATA and, under the same lock, appends one entry per
operation to JOURNAL: "A n RECORD", "W n RECORD", "I n RECORD" or "D n"
(padded with spaces), n the record number the operation used. Replaying
the entries in order on an empty list of records gives the data file's
content, record after record. An operation that failed after it may have
reached the file is uncertain: its entry is not in the journal, but its
effect may be in the data.
"""

import os
import re


class Refused(Exception):
    """An entry that no file of the journal's earlier entries allows."""


def entries(journal):
    """The entries of a journal file's bytes (or text), one per line."""
    if isinstance(journal, bytes):
        journal = journal.decode()
    return journal.splitlines()


def replay(lines):
    """The data file's bytes after the entries lines, in order. Raises
    Refused for an append that did not get the next record number, or an
    insert, write or delete of a record that was not there (an insert may
    name one past the last record)."""
    model = []
    for number, line in enumerate(lines):
        fields = line.split()
        op, n = fields[0], int(fields[1])
        record = fields[2].encode() if len(fields) > 2 else None
        if op == "A":
            if n != len(model):
                raise Refused("journal entry %d: append got record %d of %d"
                              % (number, n, len(model)))
            model.append(record)
        elif not 0 <= n <= len(model) - (op != "I"):
            raise Refused("journal entry %d: %s of record %d of %d"
                          % (number, op, n, len(model)))
        elif op == "I":
            model.insert(n, record)
        elif op == "W":
            model[n] = record
        else:
            del model[n]
    return b"".join(model)


def replay_or_none(lines):
    try:
        return replay(lines)
    except Refused:
        return None


def failed_entry(err):
    """The journal line a failed record operation would have made, from
    its message ("record_journal: I 3 w03.0007 failed (...)"); None for
    another failure (a lock, an open)."""
    m = re.match(r"record_journal: ([AIWD]) (-?\d+)( w\S+)?"
                 r"( \(its journal entry\))? failed", err)
    if not m:
        return None
    return "%s %s%s" % (m.group(1), m.group(2), m.group(3) or "")


def explained(data, journal, uncertain):
    """data is the replay of the entries journal, with each uncertain
    entry (of an operation that failed after it may have reached the file)
    either left out or put in at some place of the journal. More than two
    uncertain entries are not searched: such data is not explained."""
    if replay_or_none(journal) == data:
        return True
    if not uncertain or len(uncertain) > 2:
        return False
    first, rest = uncertain[0], uncertain[1:]
    for at in range(len(journal) + 1):
        if explained(data, journal[:at] + [first] + journal[at:], rest):
            return True
    return explained(data, journal, rest)


RECORD = re.compile(b".{16}", re.S)


def lost_records(data, journal):
    """Records of the journal's replay that data does not hold."""
    want = replay_or_none(journal) or b""
    have = set(RECORD.findall(data))
    return len([r for r in RECORD.findall(want) if r not in have])


def keep(name, journal, data, uncertain=()):
    """With RENVOLA_JOURNALS set to a folder, keeps a case's journal, data
    and uncertain entries there as NAME.journal, NAME.data and
    NAME.uncertain (one entry a line), the files journal_model_test.py
    checks the model on."""
    folder = os.environ.get("RENVOLA_JOURNALS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    uncertain = "".join(entry + "\n" for entry in uncertain).encode()
    for suffix, content in (("journal", journal), ("data", data),
                            ("uncertain", uncertain)):
        with open(os.path.join(folder, "%s.%s" % (name, suffix)), "wb") as f:
            f.write(content or b"")
    print("  journal kept in %s" % os.path.join(folder, name + ".*"),
          flush=True)
