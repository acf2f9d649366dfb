#pragma once

#include <functional>
#include <vector>

class CMorovantaApi;

// Ends several engines at once: each one's Destroy (which waits up to its time limit for
// its protocol thread) runs on a thread of its own, so closing with several engines takes
// about as long as the slowest one, not the sum. Each engine posts its quit notice as
// Destroy always does. Returns when every Destroy has returned.
void DestroyEnginesTogether(const std::vector<CMorovantaApi*>& engines);

// For tests: called on the thread that ends an engine, right before its Destroy; empty
// for none. Lets a test see which engines end at the same time.
void SetEngineEndObserverForTesting(std::function<void(CMorovantaApi*)> observer);
