// The timed queue: what the clients take from the devices, stamped with its
// time of arrival, waiting for the block of its time (render.cpp).
#include <pthread.h>

#include "synth/host.h"

struct Timed
{
    double ms; // arrived, on the host's clock
    MidiEvent event;
};

#define QUEUE_SIZE 4096
// What the clients may have waiting to be played at once: a key posted
// behind a flood of another client's plays within eight blocks, and the rest
// of the flood waits unread in its sender's socket. The rest of the queue
// holds what the end of connections posts.
#define QUEUE_AHEAD_MAX 256

static struct
{
    Timed aTimed[QUEUE_SIZE];
    int iHead, iTail;
    // Priority inheritance: a client's thread of ordinary priority that is
    // preempted while it holds the queue runs at the audio thread's priority
    // until it lets go, so that a busy machine cannot stall a cycle on it.
    pthread_mutex_t mx;
    pthread_cond_t cvPosted, cvRoom;
} queue;

void InitQueue(void)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&queue.mx, &attr);
    pthread_mutexattr_destroy(&attr);
    InitClockCondition(&queue.cvPosted);
    InitClockCondition(&queue.cvRoom);
}

// Nothing taken from a client is dropped: where the queue is full (a flood),
// this waits for the audio thread to make room.
void Post(const MidiEvent *pEvent, double msArrived)
{
    pthread_mutex_lock(&queue.mx);
    int iNext = (queue.iTail + 1) % QUEUE_SIZE;
    while (iNext == queue.iHead && !bStop)
    {
        timespec ts;
        ClockNow(&ts);
        AddNs(&ts, 100000000L); // and looks at bStop again
        pthread_cond_timedwait(&queue.cvRoom, &queue.mx, &ts);
    }
    if (iNext != queue.iHead)
    {
        queue.aTimed[queue.iTail] = {msArrived, *pEvent};
        queue.iTail = iNext;
    }
    pthread_cond_signal(&queue.cvPosted);
    pthread_mutex_unlock(&queue.mx);
}

int QueueRoom(void)
{
    pthread_mutex_lock(&queue.mx);
    int nRoom = QUEUE_AHEAD_MAX - (queue.iTail - queue.iHead + QUEUE_SIZE) % QUEUE_SIZE;
    pthread_mutex_unlock(&queue.mx);
    return nRoom > 0 ? nRoom : 0;
}

bool QueueEmpty(void)
{
    pthread_mutex_lock(&queue.mx);
    bool bEmpty = queue.iHead == queue.iTail;
    pthread_mutex_unlock(&queue.mx);
    return bEmpty;
}

bool TakeDue(double msEnd, MidiEvent *pEvent, double *pmsArrived)
{
    pthread_mutex_lock(&queue.mx);
    bool bDue = queue.iHead != queue.iTail && queue.aTimed[queue.iHead].ms <= msEnd;
    if (bDue)
    {
        *pEvent = queue.aTimed[queue.iHead].event;
        *pmsArrived = queue.aTimed[queue.iHead].ms;
        queue.iHead = (queue.iHead + 1) % QUEUE_SIZE;
        pthread_cond_signal(&queue.cvRoom);
    }
    pthread_mutex_unlock(&queue.mx);
    return bDue;
}

// Waits for a message, or ms, or the end.
void WaitForMessage(int ms)
{
    timespec ts;
    ClockNow(&ts);
    AddNs(&ts, ms * 1000000L);
    pthread_mutex_lock(&queue.mx);
    if (queue.iHead == queue.iTail && !bStop)
        pthread_cond_timedwait(&queue.cvPosted, &queue.mx, &ts);
    pthread_mutex_unlock(&queue.mx);
}
