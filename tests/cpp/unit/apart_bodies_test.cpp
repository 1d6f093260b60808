#include "common/apart_bodies.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace merkabo {
namespace {

using namespace std::chrono_literals;

// A body as its own request brings it: the text, and how often its request was
// answered.
struct ArrivingBody {
  std::string text;
  std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);

  BodySource source() const { return BodySource::of(std::make_shared<const std::string>(text)); }
  std::function<void()> finished() const {
    return [answered = answered] { ++*answered; };
  }
};

// The order in which the call and its body reach the program, and whether the
// call reads its body (a file chosen) or ends without (the dialog cancelled).
struct Case {
  const char* name;
  bool body_first;
  bool read;
};

class ApartBodyOrders : public testing::TestWithParam<Case> {};

TEST_P(ApartBodyOrders, TheBodyIsReadOnceOrLetGoAndItsRequestAnsweredOnce) {
  const Case c = GetParam();
  ApartBodies bodies;
  ArrivingBody body{"{\"copia\":\"año\"}"};
  if (c.body_first) bodies.bodyArrived("c1", body.source(), body.finished());
  const BodySource source = bodies.forCall("c1", body.text.size());
  EXPECT_EQ(source.length, body.text.size());
  std::future<Result<std::string>> reading;
  if (c.read) reading = std::async(std::launch::async, [&] { return source.whole(); });
  if (!c.body_first) {
    std::this_thread::sleep_for(20ms);  // the call waits for its body meanwhile
    bodies.bodyArrived("c1", body.source(), body.finished());
  }
  if (c.read) {
    auto read = reading.get();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, body.text);
    EXPECT_EQ(*body.answered, 1);
  }
  bodies.callEnded("c1");
  EXPECT_EQ(*body.answered, 1);
  EXPECT_EQ(bodies.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, ApartBodyOrders,
                         testing::Values(Case{"CallThenBodyRead", false, true}, Case{"BodyThenCallRead", true, true},
                                         Case{"BodyThenCallCancelled", true, false}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The page asks whether the body is wanted and sends it only then: the
// answer comes when the call is about to read, and is "no" for a call that
// ends without reading, whichever comes first.
TEST(ApartBodies, TheQuestionWhetherTheBodyIsWantedIsAnsweredWhenTheCallReadsOrEnds) {
  // How often the question was answered, and the last answer (1 yes, 0 no).
  struct Asked {
    std::atomic<int> times{0};
    std::atomic<int> last{-1};
  };
  const auto recorder = [](const std::shared_ptr<Asked>& asked) {
    return [asked](bool wanted) {
      asked->last = wanted ? 1 : 0;
      ++asked->times;
    };
  };
  {
    SCOPED_TRACE("asked before the reading");
    ApartBodies bodies;
    auto asked = std::make_shared<Asked>();
    const BodySource source = bodies.forCall("q1", 0);
    bodies.whenWanted("q1", recorder(asked));
    EXPECT_EQ(asked->times, 0) << "the dialog is still open";
    auto reading = std::async(std::launch::async, [&] { return source.whole(); });
    while (asked->times == 0) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(asked->last, 1);
    ArrivingBody body{"copia"};
    bodies.bodyArrived("q1", body.source(), body.finished());
    EXPECT_EQ(reading.get().value(), "copia");
    bodies.callEnded("q1");
    EXPECT_EQ(asked->times, 1);
    EXPECT_EQ(*body.answered, 1);
  }
  {
    SCOPED_TRACE("asked while the reading waits");
    ApartBodies bodies;
    auto asked = std::make_shared<Asked>();
    const BodySource source = bodies.forCall("q2", 0);
    auto reading = std::async(std::launch::async, [&] { return source.whole(); });
    std::this_thread::sleep_for(20ms);
    bodies.whenWanted("q2", recorder(asked));
    EXPECT_EQ(asked->times, 1);
    EXPECT_EQ(asked->last, 1);
    ArrivingBody body{"x"};
    bodies.bodyArrived("q2", body.source(), body.finished());
    EXPECT_EQ(reading.get().value(), "x");
    bodies.callEnded("q2");
  }
  for (const bool asked_first : {true, false}) {
    SCOPED_TRACE(asked_first ? "cancelled after the question" : "cancelled before the question");
    ApartBodies bodies;
    auto asked = std::make_shared<Asked>();
    (void)bodies.forCall("q3", 0);
    if (asked_first) bodies.whenWanted("q3", recorder(asked));
    bodies.callEnded("q3");
    if (!asked_first) bodies.whenWanted("q3", recorder(asked));
    EXPECT_EQ(asked->times, 1);
    EXPECT_EQ(asked->last, 0);
    EXPECT_EQ(bodies.pending(), 0u);
  }
}

TEST(ApartBodies, ABodyThatComesAfterItsCallEndedIsLetGoAtOnce) {
  ApartBodies bodies;
  (void)bodies.forCall("c2", 0);
  bodies.callEnded("c2");  // the dialog cancelled before the body crossed
  ArrivingBody body{"datos"};
  bodies.bodyArrived("c2", body.source(), body.finished());
  EXPECT_EQ(*body.answered, 1);
  EXPECT_EQ(bodies.pending(), 0u);
}

TEST(ApartBodies, ACallWhoseBodyNeverComesFailsItsReadingInSpanish) {
  ApartBodies bodies(50ms);
  const BodySource source = bodies.forCall("c3", 10);
  auto read = source.whole();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "No llegaron los datos de la llamada al programa");
  bodies.callEnded("c3");
  EXPECT_EQ(bodies.pending(), 0u);
}

TEST(ApartBodies, BodiesAreMatchedByTheirIdAndASecondBodyForOneIdIsLetGo) {
  ApartBodies bodies;
  ArrivingBody first{"uno"};
  ArrivingBody second{"dos"};
  ArrivingBody again{"otra vez"};
  bodies.bodyArrived("b", second.source(), second.finished());
  bodies.bodyArrived("a", first.source(), first.finished());
  bodies.bodyArrived("a", again.source(), again.finished());
  EXPECT_EQ(*again.answered, 1);
  EXPECT_EQ(bodies.forCall("a", 0).whole().value(), "uno");
  EXPECT_EQ(bodies.forCall("b", 0).whole().value(), "dos");
  bodies.callEnded("a");
  bodies.callEnded("b");
  EXPECT_EQ(*first.answered, 1);
  EXPECT_EQ(*second.answered, 1);
}

TEST(ApartBodies, BodiesThatNoCallAsksForAreNotHeldWithoutEnd) {
  ApartBodies bodies;
  std::vector<ArrivingBody> sent(40);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i].text = std::to_string(i);
    bodies.bodyArrived("sin-llamada-" + std::to_string(i), sent[i].source(), sent[i].finished());
  }
  EXPECT_LE(bodies.pending(), 16u);
  // The oldest were let go, the newest are still there for their call.
  EXPECT_EQ(*sent.front().answered, 1);
  EXPECT_EQ(*sent.back().answered, 0);
  EXPECT_EQ(bodies.forCall("sin-llamada-39", 0).whole().value(), "39");
}

TEST(ApartBodies, AReaderHandedOutOutlivesTheRegistry) {
  BodySource source;
  {
    ApartBodies bodies(50ms);
    source = bodies.forCall("c4", 0);
  }
  EXPECT_FALSE(source.whole().ok());
}

}  // namespace
}  // namespace merkabo
