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

// A part of a body as its own request brings it: the text, and how its
// request was answered (read by the call, or let go).
struct ArrivingPart {
  std::string text;
  std::shared_ptr<std::atomic<int>> read = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> let_go = std::make_shared<std::atomic<int>>(0);

  BodySource source() const { return BodySource::of(std::make_shared<const std::string>(text)); }
  std::function<void(bool)> finished() const {
    return [read = read, let_go = let_go](bool was_read) { ++*(was_read ? read : let_go); };
  }
  int answers() const { return *read + *let_go; }
};

void arrive(ApartBodies& bodies, const std::string& id, const ArrivingPart& part, bool last = true) {
  bodies.partArrived(id, part.source(), last, part.finished());
}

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
  ArrivingPart body{"{\"copia\":\"año\"}"};
  if (c.body_first) arrive(bodies, "c1", body);
  const BodySource source = bodies.forCall("c1", body.text.size());
  EXPECT_EQ(source.length, body.text.size());
  std::future<Result<std::string>> reading;
  if (c.read) reading = std::async(std::launch::async, [&] { return source.whole(); });
  if (!c.body_first) {
    std::this_thread::sleep_for(20ms);  // the call waits for its body meanwhile
    arrive(bodies, "c1", body);
  }
  if (c.read) {
    auto read = reading.get();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, body.text);
    EXPECT_EQ(*body.read, 1);
  }
  bodies.callEnded("c1");
  EXPECT_EQ(body.answers(), 1);
  EXPECT_EQ(*body.let_go, c.read ? 0 : 1);
  EXPECT_EQ(bodies.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, ApartBodyOrders,
                         testing::Values(Case{"CallThenBodyRead", false, true}, Case{"BodyThenCallRead", true, true},
                                         Case{"BodyThenCallCancelled", true, false}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ApartBodies, ABodyInPartsIsReadInTheOrderTheyCameUpToTheLast) {
  ApartBodies bodies;
  std::vector<ArrivingPart> parts{{"{\"a\":"}, {"[1,"}, {"2]}"}};
  const BodySource source = bodies.forCall("p", 0);
  auto reading = std::async(std::launch::async, [&] { return source.whole(); });
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The page sends a part once the one before was read.
    if (i > 0) {
      while (*parts[i - 1].read == 0) std::this_thread::sleep_for(1ms);
    }
    arrive(bodies, "p", parts[i], i + 1 == parts.size());
  }
  EXPECT_EQ(reading.get().value(), "{\"a\":[1,2]}");
  for (const ArrivingPart& part : parts) EXPECT_EQ(*part.read, 1);
  bodies.callEnded("p");
  EXPECT_EQ(bodies.pending(), 0u);
}

TEST(ApartBodies, ACallThatFailsReadingLetsItsLaterPartsGoSoThePageStopsSending) {
  ApartBodies bodies;
  const BodySource source = bodies.forCall("f", 0);
  ArrivingPart first{"uno"};
  ArrivingPart second{"dos"};
  arrive(bodies, "f", first, false);
  // The disk is full: the sink refuses the first part.
  auto read = source.read([](std::string_view) -> Result<void> { return fail("No queda espacio en el disco"); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "No queda espacio en el disco");
  EXPECT_EQ(*first.let_go, 1);
  bodies.callEnded("f");
  arrive(bodies, "f", second);
  EXPECT_EQ(*second.let_go, 1);
  EXPECT_EQ(bodies.pending(), 0u);
}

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
    ArrivingPart body{"copia"};
    arrive(bodies, "q1", body);
    EXPECT_EQ(reading.get().value(), "copia");
    bodies.callEnded("q1");
    EXPECT_EQ(asked->times, 1);
    EXPECT_EQ(*body.read, 1);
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
    ArrivingPart body{"x"};
    arrive(bodies, "q2", body);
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
  ArrivingPart body{"datos"};
  arrive(bodies, "c2", body);
  EXPECT_EQ(*body.let_go, 1);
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

TEST(ApartBodies, BodiesAreMatchedByTheirIdAndAPartAfterTheLastIsLetGo) {
  ApartBodies bodies;
  ArrivingPart first{"uno"};
  ArrivingPart second{"dos"};
  ArrivingPart again{"otra vez"};
  arrive(bodies, "b", second);
  arrive(bodies, "a", first);
  arrive(bodies, "a", again);
  EXPECT_EQ(*again.let_go, 1);
  EXPECT_EQ(bodies.forCall("a", 0).whole().value(), "uno");
  EXPECT_EQ(bodies.forCall("b", 0).whole().value(), "dos");
  bodies.callEnded("a");
  bodies.callEnded("b");
  EXPECT_EQ(*first.read, 1);
  EXPECT_EQ(*second.read, 1);
}

TEST(ApartBodies, BodiesThatNoCallAsksForAreNotHeldWithoutEnd) {
  ApartBodies bodies;
  std::vector<ArrivingPart> sent(40);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i].text = std::to_string(i);
    arrive(bodies, "sin-llamada-" + std::to_string(i), sent[i]);
  }
  EXPECT_LE(bodies.pending(), 16u);
  // The oldest were let go, the newest are still there for their call.
  EXPECT_EQ(*sent.front().let_go, 1);
  EXPECT_EQ(sent.back().answers(), 0);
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
