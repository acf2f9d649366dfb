#pragma once

// Tells code that calls out of an object (a socket delivering a notification, a layer
// passing an event up) whether the call destroyed that object. An owner may close and
// delete its socket from inside any notification; the dispatch code then must not
// touch the socket again.
//
// The object holds a CLifetimeAnchor; the calling code puts a CLifetimeAnchor::Watch
// on its stack before the call and asks Gone() afterwards. Watches nest (a handler may
// dispatch further messages), and every watch of an object learns of its end.
class CLifetimeAnchor {
public:
    class Watch {
    public:
// The anchor keeps the address of a watch on the caller's stack on purpose: the watch
// unlinks itself when it goes out of scope, so the address never dangles.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        explicit Watch(CLifetimeAnchor& anchor) : m_pAnchor(&anchor), m_pNext(anchor.m_pWatches)
        {
            anchor.m_pWatches = this;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        ~Watch()
        {
            if (m_pAnchor != nullptr)
                m_pAnchor->Unlink(this);
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        bool Gone() const { return m_pAnchor == nullptr; }

    private:
        friend class CLifetimeAnchor;
        CLifetimeAnchor* m_pAnchor;
        Watch* m_pNext;
    };

    CLifetimeAnchor() = default;
    CLifetimeAnchor(const CLifetimeAnchor&) = delete;
    CLifetimeAnchor& operator=(const CLifetimeAnchor&) = delete;
    ~CLifetimeAnchor()
    {
        for (Watch* watch = m_pWatches; watch != nullptr; watch = watch->m_pNext)
            watch->m_pAnchor = nullptr;
    }

private:
    void Unlink(Watch* gone)
    {
        for (Watch** link = &m_pWatches; *link != nullptr; link = &(*link)->m_pNext) {
            if (*link == gone) {
                *link = gone->m_pNext;
                return;
            }
        }
    }

    Watch* m_pWatches = nullptr;
};
