"""Scores an analysis table (heart_training_tool analyse) against the annotations, fold by fold.

    evaluate.py DATA_DIR WORK_DIR TABLE.tsv
"""
import csv
import os
import sys

import frame_data
import heart_scoring


def load_scores(data_dir, work_dir, table):
    """Per recording of the table: its scores, fold, kind (the manifest's murmur column: Present,
    Absent, Unknown, synthetic or noise) and the table's row. A noise recording has no heart:
    any marks on it are wrong."""
    folds, kinds = {}, {}
    with open(os.path.join(work_dir, "manifest.tsv")) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            folds[row["recording"]] = int(row["fold"])
            kinds[row["recording"]] = row["murmur"]
    out = []
    with open(table) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            name = row["recording"]
            if kinds[name] == "noise":
                s = {"s1": (0, 0, 0), "s2": (0, 0, 0), "rate_ok": False, "swapped": False,
                     "wrong": True}
            else:
                rows = heart_scoring.read_annotation(
                    frame_data.annotation_path(data_dir, work_dir, name))
                s = heart_scoring.score(rows, heart_scoring.parse_marks(row["s1"]),
                                        heart_scoring.parse_marks(row["s2"]))
            s.update(name=name, fold=folds[name], kind=kinds[name],
                     real=kinds[name] not in ("synthetic", "noise"),
                     reliable=row["reliable"] == "1", row=row)
            out.append(s)
    return out


def report(scores, reliable_key="reliable"):
    scores = [s for s in scores if s["real"]]
    folds = sorted(set(s["fold"] for s in scores))
    lines = []
    for k in folds + [None]:
        part = [s for s in scores if k is None or s["fold"] == k]
        m = heart_scoring.summary(part, [s[reliable_key] for s in part])
        lines.append(heart_scoring.format_summary("all" if k is None else f"fold {k}", m))
    return "\n".join(lines)


def main():
    data_dir, work_dir, table = sys.argv[1:4]
    print(report(load_scores(data_dir, work_dir, table)))


if __name__ == "__main__":
    main()
