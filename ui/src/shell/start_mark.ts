// The start-up measurement's first mark. main.tsx imports this module before
// any other, so the mark falls when the entry chunk has loaded and compiled
// and its modules begin to run.
performance.mark("entry");
