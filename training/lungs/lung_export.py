"""Writes the trained lung-sound models as C++ tables (analysis/lung_model_data.cpp) for
analysis/lung_model.hpp: every tree's nodes renumbered so that a split's right child follows its
left one, thresholds and leaf values as exact double literals. Before writing, the tables are
evaluated here the way the C++ evaluates them and checked against scikit-learn's own predictions.
"""

import numpy as np
from scipy.special import expit, softmax


def _tree_nodes(predictor):
    """One tree as (feature or -1, left child offset, threshold or leaf value), breadth first."""
    nodes = predictor.nodes
    if np.any(nodes["is_categorical"]):
        raise ValueError("categorical splits are not exported")
    order = [0]
    out = []
    head = 0
    while head < len(order):
        node = nodes[order[head]]
        head += 1
        if node["is_leaf"]:
            out.append([-1, 0, float(node["value"])])
        else:
            out.append([int(node["feature_idx"]), len(order), float(node["num_threshold"])])
            order += [int(node["left"]), int(node["right"])]
    return out


def _flatten(model):
    """All trees of a model (iteration by iteration, output by output) and their roots."""
    nodes, roots = [], []
    for iteration in model._predictors:
        for predictor in iteration:
            roots.append(len(nodes))
            for feature, left, value in _tree_nodes(predictor):
                nodes.append((feature, left + roots[-1] if feature >= 0 else 0, value))
    baseline = [float(b) for b in np.ravel(model._baseline_prediction)]
    return nodes, roots, baseline


def _evaluate(nodes, roots, baseline, x):
    """Raw outputs of the flattened trees for the rows of x, as analysis/tree_ensemble.cpp computes them."""
    outputs = len(baseline)
    raw = np.tile(np.array(baseline), (len(x), 1))
    feature = np.array([n[0] for n in nodes])
    left = np.array([n[1] for n in nodes])
    value = np.array([n[2] for n in nodes])
    x = x.astype(np.float32).astype(np.float64)
    for tree, root in enumerate(roots):
        at = np.full(len(x), root)
        while True:
            split = feature[at] >= 0
            if not split.any():
                break
            rows = np.flatnonzero(split)
            go_left = x[rows, feature[at[rows]]] <= value[at[rows]]
            at[rows] = np.where(go_left, left[at[rows]], left[at[rows]] + 1)
        raw[:, tree % outputs] += value[at]
    return raw


def _check(model, flat, x):
    raw = _evaluate(*flat, x)
    p = expit(raw[:, 0]) if raw.shape[1] == 1 else softmax(raw, axis=1)
    expected = model.predict_proba(x)
    expected = expected[:, 1] if raw.shape[1] == 1 else expected
    worst = float(np.max(np.abs(p - expected)))
    if worst > 1e-9:
        raise RuntimeError(f"exported trees differ from the model by {worst}")


def _table(name, model, check_rows):
    nodes, roots, baseline = flat = _flatten(model)
    _check(model, flat, check_rows)
    lines = [f"constexpr tree_node {name}_nodes[] = {{"]
    lines += [f"    {{{f}, {left}, {value!r}}}," for f, left, value in nodes]
    lines.append("};")
    lines.append(f"constexpr std::uint32_t {name}_roots[] = {{")
    for i in range(0, len(roots), 12):
        lines.append("    " + ", ".join(str(r) for r in roots[i:i + 12]) + ",")
    lines.append("};")
    lines.append(f"constexpr double {name}_baseline[] = {{{', '.join(repr(b) for b in baseline)}}};")
    return lines, len(nodes)


def model_source(comments, model_type, accessor, tables, fields):
    """A generated source's lines to the end of its namespace: the comments, the include of
    analysis/{model_type}.hpp, the tables in an unnamed namespace, then `accessor` returning the
    model made of `fields` (C++ initialisers, one a line)."""
    return comments + [
        f'#include "analysis/{model_type}.hpp"',
        "",
        "namespace auscora::analysis {",
        "",
        "namespace {",
        "",
    ] + tables + [
        "}  // namespace",
        "",
        f"const {model_type}& {accessor}() {{",
        f"    static constexpr {model_type} model{{",
    ] + [f"        {field}," for field in fields] + [
        "    };",
        "    return model;",
        "}",
        "",
        "}  // namespace auscora::analysis",
    ]


def write(path, trained, command, data):
    """The generated source for the models and settings of train.py's `trained`."""
    cas_model, das_model = trained["frame_models"]
    record_model = trained["record_model"]
    rng = np.random.RandomState(0)
    frame_rows = rng.normal(0, 10, (400, cas_model.n_features_in_))
    record_rows = rng.normal(0, 10, (400, record_model.n_features_in_))
    body = []
    counts = []
    for name, model, rows in (("cas_frame", cas_model, frame_rows),
                              ("das_frame", das_model, frame_rows),
                              ("record", record_model, record_rows)):
        lines, n = _table(name, model, rows)
        body += lines + [""]
        counts.append(n)
    settings = trained["events"]
    w = trained["log_weights"]
    comments = [
        "// Generated by " + command + " from " + data + ": do not edit.",
        "// The lung-sound models (gradient-boosted trees: the CAS and DAS frame models, the",
        "// five-way record model), the record call's class weights and the event settings.",
        "// " + ", ".join(f"{n} nodes" for n in counts) + ".",
    ]
    fields = [
        f"{{{cas_model.n_features_in_}, cas_frame_nodes, cas_frame_roots, cas_frame_baseline}}",
        f"{{{das_model.n_features_in_}, das_frame_nodes, das_frame_roots, das_frame_baseline}}",
        f"{{{record_model.n_features_in_}, record_nodes, record_roots, record_baseline}}",
        "{" + ", ".join(repr(float(v)) for v in w) + "}",
        repr(settings["cas_threshold"]),
        repr(settings["das_threshold"]),
        repr(settings["rhonchi_khz"]),
        repr(settings["coarse_khz"]),
    ]
    text = model_source(comments, "lung_model", "lung_trained_model", body, fields) + [""]
    with open(path, "w") as f:
        f.write("\n".join(text))
