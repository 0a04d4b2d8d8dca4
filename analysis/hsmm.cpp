#include "analysis/hsmm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace auscora::analysis {

namespace {

constexpr double impossible = -std::numeric_limits<double>::infinity();

int previous_state(int s) {
    return (s + state_count - 1) % state_count;
}

// log p(d) for d in [min, max] (normalised over that range) and log P(D >= d) for d in [1, max].
struct duration_table {
    std::vector<double> log_pmf;       // index d
    std::vector<double> log_survival;  // index d
};

duration_table tabulate(const duration_model& m) {
    duration_table t;
    t.log_pmf.assign(static_cast<std::size_t>(m.max) + 1, impossible);
    t.log_survival.assign(static_cast<std::size_t>(m.max) + 1, impossible);
    double total = 0.0;
    std::vector<double> p(static_cast<std::size_t>(m.max) + 1, 0.0);
    for (int d = m.min; d <= m.max; ++d) {
        const double z = (d - m.mean) / m.sd;
        const double log_p = m.tail_z > 0.0 && z > m.tail_z
                                 ? -0.5 * m.tail_z * m.tail_z - m.tail_z * (z - m.tail_z)
                                 : -0.5 * z * z;
        p[static_cast<std::size_t>(d)] = std::exp(log_p);
        total += p[static_cast<std::size_t>(d)];
    }
    double tail = 0.0;
    for (int d = m.max; d >= 1; --d) {
        const double pd = p[static_cast<std::size_t>(d)] / total;
        tail += pd;
        if (d >= m.min) t.log_pmf[static_cast<std::size_t>(d)] = std::log(std::max(pd, 1e-300));
        t.log_survival[static_cast<std::size_t>(d)] =
            std::log(std::min(1.0, std::max(tail, 1e-300)));
    }
    return t;
}

}  // namespace

decoding decode_states(std::span<const state_scores> log_emission,
                       std::span<const cycle_durations> durations) {
    const std::size_t frames = log_emission.size();
    if (frames == 0 || durations.size() != frames) return {{}, impossible};

    // Cumulative emissions: the score of state s over frames [a, b] is cum[b + 1] - cum[a].
    std::vector<state_scores> cum(frames + 1);
    cum[0].fill(0.0);
    for (std::size_t t = 0; t < frames; ++t) {
        for (int s = 0; s < state_count; ++s) {
            cum[t + 1][static_cast<std::size_t>(s)] =
                cum[t][static_cast<std::size_t>(s)] + log_emission[t][static_cast<std::size_t>(s)];
        }
    }

    // best[t][s]: the best score of frames [0, t] with a state s that ends exactly at t;
    // length[t][s] its duration. Tables are rebuilt only when the durations change.
    std::vector<state_scores> best(frames);
    std::vector<std::array<int, state_count>> length(frames);
    std::array<duration_table, state_count> tables;
    const cycle_durations* tabled = nullptr;
    auto same = [](const cycle_durations& a, const cycle_durations& b) {
        for (int s = 0; s < state_count; ++s) {
            const auto& x = a[static_cast<std::size_t>(s)];
            const auto& y = b[static_cast<std::size_t>(s)];
            if (x.mean != y.mean || x.sd != y.sd || x.min != y.min || x.max != y.max ||
                x.tail_z != y.tail_z)
                return false;
        }
        return true;
    };

    double final_score = impossible;
    int final_state = 0, final_length = 1;
    for (std::size_t t = 0; t < frames; ++t) {
        if (!tabled || !same(*tabled, durations[t])) {
            for (int s = 0; s < state_count; ++s) {
                tables[static_cast<std::size_t>(s)] =
                    tabulate(durations[t][static_cast<std::size_t>(s)]);
            }
            tabled = &durations[t];
        }
        const bool last = t + 1 == frames;
        for (int s = 0; s < state_count; ++s) {
            const auto su = static_cast<std::size_t>(s);
            const duration_table& table = tables[su];
            const int max_d =
                std::min<int>(static_cast<int>(table.log_pmf.size()) - 1, static_cast<int>(t) + 1);
            double top = impossible, top_final = impossible;
            int top_d = 1, top_final_d = 1;
            for (int d = 1; d <= max_d; ++d) {
                const std::size_t start = t + 1 - static_cast<std::size_t>(d);
                const double emission = cum[t + 1][su] - cum[start][su];
                // A first state may have begun before the recording: only its survival counts.
                const double before =
                    start == 0 ? 0.0 : best[start - 1][static_cast<std::size_t>(previous_state(s))];
                if (before == impossible) continue;
                const double whole =
                    before + (start == 0 ? table.log_survival[static_cast<std::size_t>(d)]
                                         : table.log_pmf[static_cast<std::size_t>(d)]);
                if (whole + emission > top) {
                    top = whole + emission;
                    top_d = d;
                }
                if (last) {  // the last state may run on past the end
                    const double cut =
                        before + table.log_survival[static_cast<std::size_t>(d)] + emission;
                    if (cut > top_final) {
                        top_final = cut;
                        top_final_d = d;
                    }
                }
            }
            best[t][su] = top;
            length[t][su] = top_d;
            if (last && top_final > final_score) {
                final_score = top_final;
                final_state = s;
                final_length = top_final_d;
            }
        }
    }

    decoding out{std::vector<int>(frames, 0), final_score};
    std::vector<int>& states = out.states;
    if (final_score == impossible) return out;
    long end = static_cast<long>(frames) - 1;
    int s = final_state, d = final_length;
    while (end >= 0) {
        const long start = end - d + 1;
        for (long i = std::max(0L, start); i <= end; ++i) states[static_cast<std::size_t>(i)] = s;
        end = start - 1;
        if (end < 0) break;
        s = previous_state(s);
        d = length[static_cast<std::size_t>(end)][static_cast<std::size_t>(s)];
    }
    return out;
}

}  // namespace auscora::analysis
