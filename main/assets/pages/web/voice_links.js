// What both ends of a voice link use, the wait for ICE gathering (the offer and the answer carry
// every candidate; the desk's and the friend's links wait the same way) and the audio figures of
// a link.
const GatherMs = 5000;

// Resolves once the connection has gathered its candidates, at most after 5 s.
export const gathered = (pc) => new Promise((resolve) => {
  if (pc.iceGatheringState === 'complete') return resolve();
  pc.addEventListener('icegatheringstatechange', () => {
    if (pc.iceGatheringState === 'complete') resolve();
  });
  setTimeout(resolve, GatherMs);
});

// The audio bytes a connection has received and sent, and the energy of what it received.
export async function audioFigures(pc) {
  const f = {in: 0, out: 0, energy: 0};
  (await pc.getStats()).forEach((r) => {
    if (r.kind !== 'audio') return;
    if (r.type === 'inbound-rtp') {
      f.in += r.bytesReceived || 0;
      f.energy += r.totalAudioEnergy || 0;
    }
    if (r.type === 'outbound-rtp') f.out += r.bytesSent || 0;
  });
  return f;
}
