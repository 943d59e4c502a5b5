// Imported first: the start-up benchmark reads when the page drew its first frame ("paint").
requestAnimationFrame(() => {
  const c = new MessageChannel();
  c.port1.onmessage = () => performance.mark("paint");
  c.port2.postMessage(0);
});
