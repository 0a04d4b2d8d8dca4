"""The reliability model: a logistic regression over the analysis's quality figures of each
recording (heart_training_tool analyse), learned on recordings analysed by a frame network that
never saw them, and the threshold on its probability chosen on those same training recordings so
that at most TARGET_WRONG of the ones it calls reliable are wrong.
"""
import numpy as np

import logistic_model

QUALITY = ["spread", "periodicity", "variation", "rejected", "confidence", "emission",
           "identity", "lock", "agreement", "bpm", "equal_spacing", "stretch", "weak_sounds",
           "uneven_beats", "identity_certainty", "unsure_frames", "worst_stretch", "beats",
           "rhythm_choice", "s1_cycle", "s1_half", "missed_sounds", "flipped_cycles"]
# Chosen below the 2 % asked for: a held-out set comes out a little worse than the set the
# threshold was chosen on (at 1 % every held-out fold stayed at or under 2 %; at 1.5 % two folds
# came out at 2.5 % and more).
TARGET_WRONG = 0.01
C = 1.0


def table(scores):
    """Quality figures, whether the recording may be called reliable at all (a rate was found
    and the envelope repeats at the chosen cycle: analysis/heart_sounds.cpp asks both, whatever
    the model says), and whether it is wrong."""
    q = np.array([[float(s["row"][k]) for k in QUALITY] for s in scores])
    has_rate = np.array([s["row"]["may_be_reliable"] == "1" for s in scores])
    wrong = np.array([s["wrong"] for s in scores])
    return q, has_rate, wrong


def probability(model, q):
    """As analysis/reliability.cpp computes it: standardised figures held within +-5."""
    z = logistic_model.standardised(q, model)
    return 1.0 / (1.0 + np.exp(-(z @ model["weight"] + model["bias"])))


def choose_threshold(p, has_rate, wrong, target=TARGET_WRONG):
    """The lowest threshold (most recordings reliable) whose reliable set is at most `target`
    wrong, taken from the top of the ranking down."""
    order = np.argsort(-p, kind="stable")
    best = 1.0
    wrong_so_far = 0
    count = 0
    for i in order:
        if not has_rate[i]:
            continue
        count += 1
        wrong_so_far += int(wrong[i])
        if wrong_so_far <= target * count:
            best = p[i]
    return float(best)


def train(q, has_rate, wrong, real):
    """Learned on every recording given (synthetic hearts and noise too); the threshold chosen on
    the children's recordings among them."""
    model = logistic_model.fit(q, ~wrong, C, 1000, class_weight="balanced", fitted_on=has_rate)
    model["threshold"] = choose_threshold(probability(model, q[real]), has_rate[real], wrong[real])
    return model


def reliable(model, q, has_rate):
    return has_rate & (probability(model, q) >= model["threshold"])


def write_text(model, path):
    logistic_model.write_text(model, path, extra=("threshold",))
