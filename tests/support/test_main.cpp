// Main of every test program. Besides running the tests it ends each test with
// two checks, whichever suite it is in:
//   - the card in the slot: every breach of the host's side of the SPI
//     protocol that the card model recorded (a data command outside the
//     transfer state, an address past the end, a command without chip select)
//     fails the test that caused it. A test that provokes such a breach on
//     purpose checks the record itself and clears it;
//   - the library's sector buffers: their records must agree with each other
//     and with the buffers (fsio::check_buffers).
#include <gtest/gtest.h>

#include <string>

#include "cache.hpp"
#include "card_model.hpp"
#include "host_board.hpp"

namespace {

class EndOfTestChecks : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (const char* broken = fsio::check_buffers()) ADD_FAILURE() << "sector buffers: " << broken;
    sim::CardModel* card = host::card();
    if (card == nullptr) return;
    auto& errors = card->control().protocol_errors;
    if (errors.empty()) return;
    std::string all;
    for (const std::string& e : errors) all += "\n  " + e;
    ADD_FAILURE() << "the card recorded breaches of the SPI protocol by the host:" << all;
    errors.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndOfTestChecks);
  return RUN_ALL_TESTS();
}
