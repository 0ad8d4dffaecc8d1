// selectEyes and choosePoint: scripted call sequences with the expected selection and outputs.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "glidemere_library.h"

namespace glidemere_test {
namespace {

constexpr float kUntouched = -99.0f;

smooth::EyeSample eye(float x, float y, int valid, float score, float aux = 4.0f) {
    smooth::EyeSample sample{};
    sample.x = x;
    sample.y = y;
    sample.valid = valid;
    sample.score = score;
    sample.aux = aux;
    return sample;
}

struct Selection {
    smooth::Point2f left;
    smooth::Point2f right;
    int selection;
};

Selection select(smooth::GazeOptimizeAPI& optimizer, const smooth::EyeSample& left,
                 const smooth::EyeSample& right) {
    float outLeft[2] = {kUntouched, kUntouched};
    float outRight[2] = {kUntouched, kUntouched};
    int selection = -5;
    optimizer.selectEyes(&left, &right, outLeft, outRight, &selection);
    return Selection{{outLeft[0], outLeft[1]}, {outRight[0], outRight[1]}, selection};
}

void expectPoint(smooth::Point2f actual, float x, float y) {
    EXPECT_EQ(actual.x, x);
    EXPECT_EQ(actual.y, y);
}

TEST(EyeSelector, UnscoredCallsPassValidPointsThrough) {
    struct Case {
        const char* name;
        float leftScore, rightScore;
        int leftValid, rightValid;
        int expectedSelection;
    };
    const Case cases[] = {
        {"both valid", 0.0f, -1.0f, 1, 1, 2},
        {"left only", 0.09f, -1.09f, 1, 0, 1},
        {"right only", -0.5f, 0.0f, 0, 7, 2},
        {"neither", 0.0f, 0.0f, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        const Selection result = select(*optimizer, eye(0.25f, 0.5f, c.leftValid, c.leftScore),
                                        eye(0.75f, 0.5f, c.rightValid, c.rightScore));
        EXPECT_EQ(result.selection, c.expectedSelection);
        if (c.leftValid != 0) {
            expectPoint(result.left, 0.25f, 0.5f);
        } else {
            expectPoint(result.left, kUntouched, kUntouched);
        }
        if (c.rightValid != 0) {
            expectPoint(result.right, 0.75f, 0.5f);
        } else {
            expectPoint(result.right, kUntouched, kUntouched);
        }
    }
}

// The "no score" range is checked in double: 0.1f and -1.1f lie just outside it, so such a
// call is scored, and the first scored call selects no eye.
TEST(EyeSelector, ScoreRangeIsComparedInDouble) {
    for (float score : {0.1f, -1.1f, 9.5f, -3.0f}) {
        SCOPED_TRACE(score);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        const Selection result =
            select(*optimizer, eye(0.25f, 0.5f, 1, score), eye(0.75f, 0.5f, 1, 0.0f));
        EXPECT_EQ(result.selection, 0);
        expectPoint(result.left, 0.25f, 0.5f);
        expectPoint(result.right, 0.75f, 0.5f);
    }
}

// A NaN score lies neither inside the "no score" range nor outside it: the call is scored (so
// the rings are updated and the outputs come from the eyes' last usable points), but the NaN is
// never stored as the eye's score.
TEST(EyeSelector, NotANumberScoreMakesAScoredCall) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float leftScore, rightScore;
        int leftValid, rightValid;
        int expectedSelection;
        smooth::Point2f expectedLeft, expectedRight;
    };
    // First scored call: each ring holds at most one usable call (count 2 at most), so rule 5
    // selects no eye; an eye without a usable point reports (-1, -1).
    const Case cases[] = {
        {"both NaN, both valid", nan, nan, 1, 1, 0, {0.25f, 0.5f}, {0.75f, 0.5f}},
        {"NaN beside no score", nan, 0.0f, 1, 1, 0, {0.25f, 0.5f}, {0.75f, 0.5f}},
        {"both NaN, neither valid", nan, nan, 0, 0, 0, {-1.0f, -1.0f}, {-1.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        const Selection result = select(*optimizer, eye(0.25f, 0.5f, c.leftValid, c.leftScore),
                                        eye(0.75f, 0.5f, c.rightValid, c.rightScore));
        EXPECT_EQ(result.selection, c.expectedSelection);
        expectPoint(result.left, c.expectedLeft.x, c.expectedLeft.y);
        expectPoint(result.right, c.expectedRight.x, c.expectedRight.y);
    }

    // The NaN is not stored: with scores 5 and 5 kept from before, rule 4 (scoreRight >=
    // scoreLeft) still picks the doubtful right eye on the third call. Had the NaN replaced the
    // left score, rule 4 would fail and no eye would be selected.
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    const smooth::EyeSample doubtfulRight = eye(0.5f, 0.5f, 1, 5.0f, 9.0f);
    EXPECT_EQ(select(*optimizer, eye(0.5f, 0.5f, 1, 5.0f), doubtfulRight).selection, 0);
    EXPECT_EQ(select(*optimizer, eye(0.5f, 0.5f, 1, nan), doubtfulRight).selection, 0);
    EXPECT_EQ(select(*optimizer, eye(0.5f, 0.5f, 1, nan), doubtfulRight).selection, 2);
}

struct ScriptedCall {
    smooth::EyeSample left;
    smooth::EyeSample right;
    int expectedSelection;
};

void runScript(const std::vector<ScriptedCall>& calls) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(select(*optimizer, calls[i].left, calls[i].right).selection,
                  calls[i].expectedSelection);
    }
}

// Usable calls in a row give weighted counts 2, 4, 6, ... (the five newest count twice).
TEST(EyeSelector, SelectionRules) {
    const smooth::EyeSample none = eye(0, 0, 0, 5.0f);
    {
        SCOPED_TRACE("rule 1: right doubtful, left silent, left scores higher");
        const smooth::EyeSample left = eye(0, 0, 0, 5.0f);
        const smooth::EyeSample right = eye(0.5f, 0.5f, 1, 3.0f, 9.0f);
        runScript({{left, right, 0}, {left, right, 0}, {left, right, 2}});
    }
    {
        SCOPED_TRACE("rule 2: left doubtful, right silent, equal scores");
        const smooth::EyeSample left = eye(0.5f, 0.5f, 1, 5.0f, -0.5f);
        const smooth::EyeSample right = eye(0, 0, 0, 5.0f);
        runScript({{left, right, 0}, {left, right, 0}, {left, right, 1}});
    }
    {
        SCOPED_TRACE("rule 3: left doubtful, left scores higher; then rule 6 keeps it");
        const smooth::EyeSample left = eye(0.5f, 0.5f, 1, 6.0f, 8.5f);
        const smooth::EyeSample right = eye(0.5f, 0.5f, 1, 5.0f);
        const smooth::EyeSample calmLeft = eye(0.5f, 0.5f, 1, 6.0f);
        // nL 2, 4, 6: rule 3 needs nL >= 5.
        runScript({{left, right, 0},
                   {left, right, 0},
                   {left, right, 1},
                   {calmLeft, right, 1},
                   // Both silent: counts fall 8, 7, 6, 5, 4, 4, 3, 2; below 3 both gives 0.
                   {none, none, 1},
                   {none, none, 1},
                   {none, none, 1},
                   {none, none, 1},
                   {none, none, 1},
                   {none, none, 1},
                   {none, none, 1},
                   {none, none, 0}});
    }
    {
        SCOPED_TRACE("rule 4: right doubtful, equal scores");
        const smooth::EyeSample left = eye(0.5f, 0.5f, 1, 5.0f);
        const smooth::EyeSample right = eye(0.5f, 0.5f, 1, 5.0f, -0.01f);
        runScript({{left, right, 0}, {left, right, 0}, {left, right, 2}});
    }
    {
        SCOPED_TRACE("rule 4 needs scoreRight >= scoreLeft");
        const smooth::EyeSample left = eye(0.5f, 0.5f, 1, 5.0f);
        const smooth::EyeSample right = eye(0.5f, 0.5f, 1, 4.0f, 9.0f);
        runScript({{left, right, 0}, {left, right, 0}, {left, right, 0}, {left, right, 0}});
    }
}

// An eye's output keeps its last usable point until the ten-call window holds none.
TEST(EyeSelector, UnusableSamplesAgeOutTheLastPoint) {
    struct Case {
        const char* name;
        smooth::EyeSample unusable;
    };
    const Case cases[] = {
        {"not valid", eye(0.3f, 0.3f, 0, 5.0f)},
        {"x is -1", eye(-1.0f, 0.3f, 1, 5.0f)},
        {"y is -1", eye(0.3f, -1.0f, 1, 5.0f)},
        {"valid is not 1", eye(0.3f, 0.3f, 2, 5.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        const smooth::EyeSample right = eye(0.75f, 0.5f, 1, 5.0f);
        Selection result = select(*optimizer, eye(0.25f, 0.5f, 1, 5.0f), right);
        expectPoint(result.left, 0.25f, 0.5f);
        for (int i = 0; i < 9; ++i) {
            result = select(*optimizer, c.unusable, right);
            expectPoint(result.left, 0.25f, 0.5f);
        }
        result = select(*optimizer, c.unusable, right);
        expectPoint(result.left, -1.0f, -1.0f);
        expectPoint(result.right, 0.75f, 0.5f);
    }
}

// Range 0..1 gives Q = 2: eyes within D^2 <= 0.02 set the references; D^2 >= 2 corrects the eye
// that moved further from its reference.
TEST(EyeSelector, CrossEyeCorrectionFollowsTheOtherEye) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    ASSERT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 10, 0.0f, 1, 0), 0);
    const float high = 10.0f;

    // Close together (D^2 = 0.015625): references (0.5, 0.5) and (0.625, 0.5).
    Selection result = select(*optimizer, eye(0.5f, 0.5f, 1, high), eye(0.625f, 0.5f, 1, high));
    EXPECT_EQ(result.selection, 0);
    expectPoint(result.right, 0.625f, 0.5f);

    // Apart (D^2 = 2.25): the right eye moved further; it follows the left eye's movement.
    result = select(*optimizer, eye(0.25f, 0.5f, 1, high), eye(1.75f, 0.5f, 1, high));
    EXPECT_EQ(result.selection, 2);
    expectPoint(result.left, 0.25f, 0.5f);
    expectPoint(result.right, (0.25f - 0.5f) + 0.625f, (0.5f - 0.5f) + 0.5f);

    // References now (0.25, 0.5) and (0.375, 0.5). The left eye jumps away (D^2 = 4).
    result = select(*optimizer, eye(-1.5f, 0.5f, 1, high), eye(0.5f, 0.5f, 1, high));
    EXPECT_EQ(result.selection, 1);
    expectPoint(result.left, (0.5f - 0.375f) + 0.25f, (0.5f - 0.5f) + 0.5f);
    expectPoint(result.right, 0.5f, 0.5f);

    // Between the two limits nothing is corrected and the selection stays.
    result = select(*optimizer, eye(0.5f, 0.5f, 1, high), eye(1.0f, 0.5f, 1, high));
    EXPECT_EQ(result.selection, 1);
    expectPoint(result.left, 0.5f, 0.5f);
    expectPoint(result.right, 1.0f, 0.5f);
}

TEST(EyeSelector, NoCorrectionUntilEngagedAndReferenced) {
    struct Case {
        const char* name;
        float score;
        float firstRightX;  // of the first call; 0.625 sets the references
    };
    const Case cases[] = {
        {"scores not above 9", 9.0f, 0.625f},
        {"eyes never close", 10.0f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Optimizer optimizer = makeOptimizer();
        ASSERT_TRUE(optimizer);
        ASSERT_EQ(optimizer->configure(0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 10, 0.0f, 1, 0), 0);
        select(*optimizer, eye(0.5f, 0.5f, 1, c.score), eye(c.firstRightX, 0.5f, 1, c.score));
        const Selection result =
            select(*optimizer, eye(0.25f, 0.5f, 1, c.score), eye(1.75f, 0.5f, 1, c.score));
        expectPoint(result.right, 1.75f, 0.5f);
        EXPECT_EQ(result.selection, 0);
    }
}

TEST(EyeSelector, NullArgumentsDoNothing) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    const smooth::EyeSample sample = eye(0.5f, 0.5f, 1, 0.0f);
    float out[2] = {kUntouched, kUntouched};
    int selection = -5;
    optimizer->selectEyes(nullptr, &sample, out, out, &selection);
    optimizer->selectEyes(&sample, nullptr, out, out, &selection);
    optimizer->selectEyes(&sample, &sample, nullptr, out, &selection);
    optimizer->selectEyes(&sample, &sample, out, out, nullptr);
    EXPECT_EQ(out[0], kUntouched);
    EXPECT_EQ(selection, -5);
}

struct Choice {
    smooth::CandidatePair pair;
    float g1, g2;
    float expectedX, expectedY;
};

void runChoices(const std::vector<Choice>& choices) {
    Optimizer optimizer = makeOptimizer();
    ASSERT_TRUE(optimizer);
    for (size_t i = 0; i < choices.size(); ++i) {
        SCOPED_TRACE("choice " + std::to_string(i));
        const Choice& c = choices[i];
        const smooth::GuideRecord guide{{0, 0}, c.g1, c.g2};
        const smooth::Point2f chosen = optimizer->choosePoint(c.pair, guide);
        expectPoint(chosen, c.expectedX, c.expectedY);
    }
}

TEST(ChoosePoint, FirstMatchingRuleDecides) {
    struct Case {
        const char* name;
        Choice choice;
    };
    const Case cases[] = {
        {"identical candidates", {{0.3f, 0.3f, 0.3f, 0.3f, 1}, 0, 10, 0.3f, 0.3f}},
        {"closer than 0.02 beats count 2", {{0.5f, 0.5f, 0.51f, 0.5f, 2}, 0, 10, 0.51f, 0.5f}},
        {"count 2", {{0.25f, 0.5f, 0.75f, 0.5f, 2}, 0, 0, 0.25f, 0.5f}},
        {"first low on screen", {{0.25f, 0.4f, 0.75f, 0.5f, 3}, 0, 0, 0.25f, 0.4f}},
        {"guides agree", {{0.25f, 0.5f, 0.75f, 0.5f, 3}, 5, 8, 0.75f, 0.5f}},
        {"guides differ by exactly 4", {{0.25f, 0.6f, 0.75f, 0.5f, 3}, 0, 4, 0.75f, 0.5f}},
        {"first high on screen", {{0.25f, 0.6f, 0.75f, 0.5f, 3}, 10, 0, 0.75f, 0.5f}},
        {"close, nothing chosen yet", {{0.5f, 0.5f, 0.5f, 0.525f, 3}, 10, 0, 0.5f, 0.525f}},
        {"nothing chosen yet", {{0.25f, 0.5f, 0.75f, 0.5f, 3}, 10, 0, 0.75f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runChoices({c.choice});
    }
}

// Between first, second and midpoint, the one nearest the previous result wins.
TEST(ChoosePoint, HysteresisKeepsTheNearestOfFirstSecondAndMidpoint) {
    const float g1 = 10.0f;
    const float g2 = 0.0f;
    const float closeMidY = static_cast<float>(static_cast<double>(0.5f + 0.525f) * 0.5);
    runChoices({
        {{0.25f, 0.5f, 0.75f, 0.5f, 3}, g1, g2, 0.75f, 0.5f},     // nothing yet: second
        {{0.25f, 0.5f, 0.75f, 0.5f, 3}, g1, g2, 0.75f, 0.5f},     // second is where we are
        {{0.625f, 0.5f, 0.125f, 0.5f, 3}, g1, g2, 0.625f, 0.5f},  // first is nearest
        {{0.5f, 0.5f, 0.75f, 0.5f, 3}, g1, g2, 0.625f, 0.5f},     // tie: midpoint
        // Candidates closer than sqrt(0.0008) keep the decision: midpoint, formed in double.
        {{0.5f, 0.5f, 0.5f, 0.525f, 3}, g1, g2, 0.5f, closeMidY},
        {{0.5f, 0.5f, 0.5f, 0.525f, 3}, g1, g2, 0.5f, closeMidY},
    });
    runChoices({
        {{0.25f, 0.5f, 0.75f, 0.5f, 2}, g1, g2, 0.25f, 0.5f},  // count 2: first
        {{0.5f, 0.5f, 0.5f, 0.525f, 3}, g1, g2, 0.5f, 0.5f},   // close, first kept
        {{0.25f, 0.5f, 0.75f, 0.5f, 3}, g1, g2, 0.5f, 0.5f},   // tie: midpoint
    });
}

}  // namespace
}  // namespace glidemere_test
