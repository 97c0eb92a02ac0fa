// Work split into tasks of their own, so that no task grows long.

interface TaskScheduler {
  postTask(run: () => void, options: { priority: 'user-blocking' }): Promise<unknown>;
}

// Runs `run` in a task of its own, soon: ahead of the tasks that load and
// decode icons, which would hold a batch back for many frames, where the
// browser ranks tasks; else a message to itself, which it neither delays
// like a timer nor holds for a frame.
export function afterTask(run: () => void): void {
  const scheduler = (globalThis as { scheduler?: Partial<TaskScheduler> }).scheduler;
  if (scheduler?.postTask) {
    void scheduler.postTask(run, { priority: 'user-blocking' });
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(undefined);
}
