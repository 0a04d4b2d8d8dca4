// The murmur analysis: its input checks, that it gives the same answer every time and from
// several threads, the patient rule, and its calls on the annotated recordings of
// tests/data/heart-sounds, whose patients' murmur labels are known. The model was trained on the
// whole data set these recordings come from (their cross-validated figures are in
// training/murmurs/cross_validation.txt), so the fixture guards the shipped model and its
// runtime rather than measuring them.
#include <soxr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/murmur_model.hpp"
#include "analysis/murmurs.hpp"
#include "scoring.hpp"
#include "synthetic_pcg.hpp"

namespace analysis = auscora::analysis;
namespace synthetic = auscora::analysis::synthetic;
using analysis::murmur_call;
using analysis::murmur_finding;
using analysis::murmur_timing;

namespace {

// The fixture is at 4000 Hz; the recorder saves 8000 Hz.
std::vector<double> to_8000(const std::vector<double>& x, double fs) {
    // The output buffer is sized from the rate ratio and rounded, so 40000 samples at 4000 Hz
    // leave room for 80000; soxr_oneshot reports in done how many it wrote, and the resize keeps
    // only those.
    std::vector<double> y(static_cast<std::size_t>(std::lround(x.size() * 8000.0 / fs)));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t e = soxr_oneshot(fs, 8000.0, 1, x.data(), x.size(), nullptr, y.data(),
                                        y.size(), &done, &io, &quality, nullptr);
    if (e) throw std::runtime_error(e);
    y.resize(done);
    return y;
}

// One fixture recording after resampling to 8000 Hz, with its murmur finding worked out once at
// load so the tests only read it.
struct fixture_recording {
    std::string name;
    std::string murmur;  // the patient's label
    std::vector<double> samples;
    murmur_finding found;
};

const std::vector<fixture_recording>& fixture() {
    // A function-local static is built once, on first use, so every recording is resampled and
    // analysed a single time and all tests see the same findings.
    static const std::vector<fixture_recording> all = [] {
        std::vector<fixture_recording> out;
        for (const auto& r : analysis::scoring::load_fixture(AUSCORA_HEART_FIXTURE)) {
            fixture_recording f{r.name, r.murmur, to_8000(r.samples, r.fs), {}};
            f.found = analysis::find_murmur(f.samples, 8000.0,
                                            analysis::find_heart_sounds(f.samples, 8000.0));
            out.push_back(std::move(f));
        }
        return out;
    }();
    return all;
}

// Linear search by name; an unknown name throws, so a renamed or missing recording fails only the
// test that asked for it.
const fixture_recording& named(const std::string& name) {
    for (const auto& r : fixture()) {
        if (r.name == name) return r;
    }
    throw std::runtime_error("no fixture recording " + name);
}

// A synthetic recording at 90 beats per minute with o.murmur set as given; the tests pass these
// samples at 8000 Hz.
std::vector<double> heart_recording(double seconds, double murmur) {
    synthetic::options o;
    o.seconds = seconds;
    o.rate_bpm = 90.0;
    o.murmur = murmur;
    return synthetic::make_pcg(o).samples;
}

}  // namespace

TEST(Murmurs, RefusesWhatItCannotAnalyse) {
    const std::vector<double> ten_s = heart_recording(10.0, 0.0);
    // The heart sounds come from the valid 8000 Hz recording and are reused for every case, so
    // each throw must come from find_murmur's own checks on samples, rate and length.
    const analysis::heart_sounds heart = analysis::find_heart_sounds(ten_s, 8000.0);
    std::vector<double> not_finite = ten_s;
    not_finite[1234] = NAN;
    std::vector<double> infinite = ten_s;
    infinite[5] = INFINITY;
    const std::vector<double> short_one(ten_s.begin(), ten_s.begin() + 15999);  // just under 2 s
    // 120 s at 8000 Hz is 960000 samples; one more puts it just over the limit.
    const std::vector<double> long_one(120 * 8000 + 1, 0.0);
    struct case_ {
        const char* what;
        const std::vector<double>* samples;
        double fs;
    };
    for (const case_& c :
         {case_{"4000 Hz", &ten_s, 4000.0}, case_{"44100 Hz", &ten_s, 44100.0},
          case_{"NaN", &not_finite, 8000.0}, case_{"infinity", &infinite, 8000.0},
          case_{"under 2 s", &short_one, 8000.0}, case_{"over 120 s", &long_one, 8000.0}}) {
        EXPECT_THROW(analysis::find_murmur(*c.samples, c.fs, heart), std::invalid_argument)
            << c.what;
    }
}

TEST(Murmurs, SilenceIsUnknownAndNoiseNoMurmur) {
    // Silence has no cycles to measure: nothing is heard and nothing ruled out. White noise has
    // spurious cycles whose systole sounds like their diastole.
    const std::vector<double> silence(10 * 8000, 0.0);
    const murmur_finding quiet =
        analysis::find_murmur(silence, 8000.0, analysis::find_heart_sounds(silence, 8000.0));
    EXPECT_EQ(quiet.call, murmur_call::unknown);
    EXPECT_EQ(quiet.probability, 0.0);
    EXPECT_EQ(quiet.timing, murmur_timing::none);
    // Three noise seeds, so one lucky draw cannot pass; each must stay below 0.5 and carry no
    // timing.
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<double> noise = synthetic::white_noise(10 * 8000, 0.1, seed);
        const murmur_finding f =
            analysis::find_murmur(noise, 8000.0, analysis::find_heart_sounds(noise, 8000.0));
        EXPECT_NE(f.call, murmur_call::present) << seed;
        EXPECT_EQ(f.timing, murmur_timing::none) << seed;
        EXPECT_LT(f.probability, 0.5) << seed;
    }
}

TEST(Murmurs, TheSameAnswerEveryTimeAndFromSeveralThreads) {
    const fixture_recording& r = named("9979_AV");
    const analysis::heart_sounds heart = analysis::find_heart_sounds(r.samples, 8000.0);
    // The four threads share the recording and its heart sounds read-only, and each result must
    // match the finding made at load bit for bit, so any shared mutable state or order-dependent
    // arithmetic in find_murmur would show here.
    std::vector<murmur_finding> found(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // i is captured by value so each thread writes only its own slot; found was sized before
        // any thread started, so no slot moves while they write.
        threads.emplace_back(
            [&, i] { found[i] = analysis::find_murmur(r.samples, 8000.0, heart); });
    }
    for (std::thread& t : threads) t.join();
    for (const murmur_finding& f : found) {
        EXPECT_EQ(f.call, r.found.call);
        EXPECT_EQ(f.probability, r.found.probability);  // bit for bit
        EXPECT_EQ(f.timing, r.found.timing);
    }
}

TEST(Murmurs, PatientIsPresentWhenASiteIsConfidentlySoAndUnknownWhenNothingRulesItOut) {
    // Probabilities placed against the shipped thresholds, whatever a retraining makes them.
    const auto& model = analysis::murmur_trained_model();
    // t is the site threshold and confident lies halfway between the patient threshold and 1: with
    // a patient threshold of 0.6 it is 0.8, and louder, halfway again to 1, is 0.9.
    const double t = model.present_threshold, confident = (model.patient_present_threshold + 1) / 2;
    const murmur_finding present{murmur_call::present, confident, murmur_timing::systolic};
    const murmur_finding louder{murmur_call::present, (confident + 1) / 2, murmur_timing::both};
    // The absent probabilities t/2 and 0.75 t and the poor t/4 all stay below the site threshold,
    // and absent_higher is the largest of them.
    const murmur_finding absent{murmur_call::absent, t / 2, murmur_timing::none};
    const murmur_finding absent_higher{murmur_call::absent, 0.75 * t, murmur_timing::none};
    const murmur_finding poor{murmur_call::unknown, t / 4, murmur_timing::none};
    struct case_ {
        const char* what;
        std::vector<murmur_finding> sites;
        murmur_call call;
        double probability;
    };
    // The expected probability is the highest among the sites that decide the call: the highest
    // present site, else the highest absent one, else the poor site's own; no sites at all give
    // unknown with 0.
    std::vector<case_> cases = {
        {"no sites", {}, murmur_call::unknown, 0.0},
        {"one present site", {present}, murmur_call::present, present.probability},
        {"present among absent and poor",
         {absent, present, poor},
         murmur_call::present,
         present.probability},
        {"two present: the higher", {present, louder}, murmur_call::present, louder.probability},
        {"all absent",
         {absent, absent_higher, absent},
         murmur_call::absent,
         absent_higher.probability},
        {"all too poor", {poor, poor}, murmur_call::unknown, poor.probability},
        {"one site, too poor", {poor}, murmur_call::unknown, poor.probability},
    };
    // The faint case exists only when the patient threshold sits above the site threshold; its
    // probability lies halfway between them, present at the site yet below the patient's bar.
    if (model.patient_present_threshold > t) {
        // Heard at the site, but not confidently enough to call the patient: not ruled out.
        const murmur_finding faint{murmur_call::present, (t + model.patient_present_threshold) / 2,
                                   murmur_timing::systolic};
        cases.push_back({"one faint site", {faint}, murmur_call::unknown, faint.probability});
    }
    for (const case_& c : cases) {
        // Each case runs in both orders, so the patient call cannot depend on which site came
        // first.
        for (bool reversed : {false, true}) {
            std::vector<murmur_finding> sites = c.sites;
            if (reversed) std::reverse(sites.begin(), sites.end());
            const analysis::patient_murmur p = analysis::patient_murmur_call(sites);
            EXPECT_EQ(p.call, c.call) << c.what;
            EXPECT_DOUBLE_EQ(p.probability, c.probability) << c.what;
        }
    }
}

// The fixture's recordings at a site where their patient's murmur was heard (all systolic);
// every other fixture recording of a Present patient is at a site where it was not.
const std::vector<std::string> murmur_sites = {"50332_AV", "84885_AV", "55945_MV", "68255_MV",
                                               "84834_MV", "9979_AV",  "49572_MV", "57706_TV"};

TEST(Murmurs, HearsTheAnnotatedMurmursAndNotTheAbsentOnes) {
    // heard counts murmur-site recordings called present; absent_called_present counts recordings
    // of Absent patients that were called present.
    int heard = 0, absent_patients = 0, absent_called_present = 0;
    for (const fixture_recording& r : fixture()) {
        const bool at_site =
            std::find(murmur_sites.begin(), murmur_sites.end(), r.name) != murmur_sites.end();
        // Timing must agree with the call: a present finding names a timing and anything else has
        // none.
        if (r.found.call == murmur_call::present) {
            EXPECT_NE(r.found.timing, murmur_timing::none) << r.name;
        } else {
            EXPECT_EQ(r.found.timing, murmur_timing::none) << r.name;
        }
        if (at_site) {
            heard += r.found.call == murmur_call::present ? 1 : 0;
            if (r.found.call == murmur_call::present) {
                // The annotated murmurs are all systolic, so a heard one must be timed systolic.
                EXPECT_EQ(r.found.timing, murmur_timing::systolic) << r.name;
            }
        }
        if (r.murmur == "Absent") {
            ++absent_patients;
            absent_called_present += r.found.call == murmur_call::present ? 1 : 0;
        }
        std::printf("%s (%s%s): %s %.3f\n", r.name.c_str(), r.murmur.c_str(),
                    at_site ? ", murmur site" : "",
                    std::string(analysis::murmur_call_name(r.found.call)).c_str(),
                    r.found.probability);
    }
    // Guards the fixture itself: it holds 30 recordings of Absent patients.
    EXPECT_EQ(absent_patients, 30);
    // At least 7 of the 8 murmur sites must be heard, and at most 3 of the 30 Absent recordings
    // may be called present.
    EXPECT_GE(heard, 7);
    EXPECT_LE(absent_called_present, 3);
}

TEST(Murmurs, APatientWithoutAMurmurAtThreeSitesIsAbsent) {
    std::vector<murmur_finding> sites;
    // Three sites of one patient; the patient rule must call the whole patient absent from their
    // findings.
    for (const char* name : {"85349_AV", "85349_PV", "85349_TV"})
        sites.push_back(named(name).found);
    EXPECT_EQ(analysis::patient_murmur_call(sites).call, murmur_call::absent);
}
