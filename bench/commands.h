// The benchmark's commands (make bench runs them through bench/run_bench.sh).
//
//   dotward_bench run [--busy] DIR SECONDS PROGRAM
//     runs PROGRAM in DIR in redirected mode (stdin a pipe kept open, stdout DIR/out.txt,
//     stderr DIR/err.txt), with one spinning process per core while it runs when --busy;
//     samples its CPU time between 3 s after exec and SECONDS, then answers Q with y
//     (SIGTERM if it has not ended 5 s later); writes DIR/run.txt.
//   dotward_bench daemon [--busy] DIR SECONDS SHIM WPM PORT TEXT
//     runs Debian's cwdaemon in DIR the same way, keying DTR through the preloaded SHIM
//     into DIR/keys.log, and sends it TEXT over UDP on 127.0.0.1:PORT one second after
//     exec; SIGTERM at SECONDS.
//   dotward_bench reference DIR SECONDS
//     runs, as a floor for the port long dash's CPU, a process that only sleeps until
//     each tick of the time of day and writes one key log line to DIR/ref.log.
//   dotward_bench report [--port LABEL:WPM:DIR]... [--speaker LABEL:WPM:HZ:WAV:DIR]...
//     analyses the key logs and recordings of those runs and prints Markdown tables, one
//     column per run.
//   dotward_bench onsets PCM SECONDS [BUFFER_MS]
//     records the ALSA capture device PCM and prints the UTC time of each tone that
//     follows half a second of silence (bench/alsa_slot_start.sh), stamped at the read
//     and on the capture's own sample clock (bench/alsa_slot_start_hwlab.sh).
//
// Every run also leaves DIR/cpu.txt, the child's CPU time sampled every 250 ms.
// The key log and the child's CPU clock are read on CLOCK_MONOTONIC, the key log's own
// clock, so start-up is measured from the moment before fork to the first logged write.
#pragma once

namespace bench {

int runCommand(int argc, char** argv);
int daemonCommand(int argc, char** argv);
int referenceCommand(int argc, char** argv);
int reportCommand(int argc, char** argv);
int onsetsCommand(int argc, char** argv);

}  // namespace bench
