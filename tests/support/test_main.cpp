// Main of every test program. Besides running the tests it ends each test with
// a look at the card in the slot: every breach of the host's side of the SPI
// protocol that the card model recorded (a data command outside the transfer
// state, an address past the end, a command without chip select) fails the
// test that caused it, whichever suite it is in. A test that provokes such a
// breach on purpose checks the record itself and clears it.
#include <gtest/gtest.h>

#include <string>

#include "card_model.hpp"
#include "host_board.hpp"

namespace {

class ProtocolRecordCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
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
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProtocolRecordCheck);
  return RUN_ALL_TESTS();
}
