#include "GuiTestSupport.h"

#include "core/NotifyKinds.h"
#include "engine/MorovantaApi.h"
#include "mainwindow/EngineShutdown.h"
#include "platform/Messages.h"
#include "platform/gui/GuiWindow.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineShutdown, EveryEngineEndsAndPostsItsQuitNotice)
{
    int quits = 0;
    platform::UINT replyMessage = 0;
    platform::gui::CGuiWindow owner("EngineShutdownTestOwner", [&](platform::UINT message, platform::WPARAM wParam,
                                                                    platform::LPARAM) -> platform::LRESULT {
        if (message == replyMessage && platform::HiWord(wParam) == NOTIFY_ENGINE_QUIT)
            ++quits;
        return 0;
    });
    std::vector<std::unique_ptr<CMorovantaApi>> engines;
    std::vector<CMorovantaApi*> raw;
    for (int n = 0; n < 3; ++n) {
        engines.push_back(std::make_unique<CMorovantaApi>());
        ASSERT_EQ(engines.back()->Init(owner.Handle()), REPLY_OK);
        replyMessage = engines.back()->GetReplyMessage();
        raw.push_back(engines.back().get());
    }
    DestroyEnginesTogether(raw);
    for (const auto& engine : engines)
        EXPECT_FALSE(CMorovantaApi::IsValid(engine.get()));
    EXPECT_TRUE(guitest::WaitUntil([&] {
        platform::ProcessPendingMessages();
        return quits == 3;
    }));
}

} // namespace
