// Module tidewell.tw_ui.timer: the count-up and countdown timer.
//
// `timer(**kwargs)` registers a single-file component (through `loadvue`,
// which it finds on the `tidewell` package at call time) that counts in the
// browser, one tick a second: up from 00:00 to the limit ("forward"), or
// down from the limit to 00:00 ("countdown"); the limit is `minutes` x 60
// seconds.  When the count reaches its limit the component sends
// "ontimerend" ("forward_end" or "countdown_end") once, which runs the
// script's `ontimerend` directly.
//
// The returned props object carries `start`, `stop` and `reset`: each puts a
// command {"method": name, "id": <random>} into the component's data and
// pushes the record.  The component carries out each command once (by its
// id): a later push or refresh of the same record, or the component mounted
// anew, does not replay it, and the same command given twice runs twice.
// New minutes and a new mode are taken before a command in the same data,
// and a countdown shows its full time before it starts.
//
// Loading imports `uuid` (the command ids); it prints nothing.
#include "tw/glue.hpp"

using namespace tw::literals;
using tw::Ref;
namespace ui = tw::widgets;

namespace {

constinit ui::Template kComponent{R"TW(<template>
  <div :style="containerStyle">
    <div :style="displayStyle">⏱️ {{ timeText }}<span v-if="mode === 'forward'" style="font-size: 12px; margin-left: 10px; color: #666;">(Total: {{ formatTime(setMinutes * 60) }})</span></div>
  </div>
</template>
<script>
// The id of the last command each timer (by component id) carried out: a
// record sent again, or a timer mounted anew, does not run it twice.
const carriedOut = {};

module.exports = {
  data() {
    return {
      seconds: 0,
      remainingSeconds: 0,
      timeText: '00:00',
      setMinutes: 1,
      mode: 'forward',
      isRunning: false,
      timer: null,
      countdownEnded: false,
      forwardEnded: false
    };
  },
  computed: {
    containerStyle() {
      return Object.assign({
        marginBottom: '15px',
        padding: '20px',
        backgroundColor: '#f5f7fa',
        borderRadius: '8px'
      }, this.styleObject);
    },
    displayStyle() {
      const left = this.mode === 'countdown' ? this.remainingSeconds : this.setMinutes * 60 - this.seconds;
      return {
        fontSize: '24px',
        fontWeight: 'bold',
        color: left > 0 && left <= 10 ? '#f56c6c' : '#409eff',
        fontFamily: 'monospace',
        marginBottom: '15px',
        textAlign: 'center'
      };
    },
    styleObject() {
      const text = typeof this.style === 'string' ? this.style : '';
      const out = {};
      if (!text) return out;
      for (const piece of text.split(';')) {
        const parts = piece.split(':').map((p) => p.trim());
        if (parts.length === 2) out[parts[0]] = parts[1];
      }
      return out;
    },
    // What the server's data says now; applied by the watcher set up when
    // the timer is mounted.
    data_updated() {
      const data = this.fetchData();
      const command = data ? data.command : null;
      return {
        data: data,
        command: command,
        minutes: data ? data.minutes : undefined,
        mode: data ? data.mode : undefined
      };
    }
  },
  mounted() {
    const data = this.fetchData();
    if (data) this.takeSettings(data);
    this.resetTimer();
    this.$watch(() => this.data_updated, (update) => this.applyData(update), { immediate: true });
  },
  beforeUnmount() {
    this.stopTimer();
  },
  methods: {
    formatTime(totalSeconds) {
      const minutes = String(Math.floor(totalSeconds / 60)).padStart(2, '0');
      const seconds = String(totalSeconds % 60).padStart(2, '0');
      return minutes + ':' + seconds;
    },
    // New minutes and mode from the server.  A running count keeps its limit
    // and mode (the total shown follows the minutes); an idle one shows what
    // it will count from.
    takeSettings(data) {
      const minutesChanged = data.minutes !== undefined && data.minutes !== this.setMinutes;
      if (data.minutes !== undefined) this.setMinutes = data.minutes;
      if (this.isRunning) return;
      const modeChanged = !!data.mode && data.mode !== this.mode;
      if (modeChanged) this.mode = data.mode;
      if (minutesChanged || modeChanged) this.showIdle();
    },
    showIdle() {
      if (this.mode === 'countdown') {
        this.remainingSeconds = this.setMinutes * 60;
        this.timeText = this.formatTime(this.remainingSeconds);
      } else {
        this.timeText = this.formatTime(this.seconds);
      }
    },
    applyData(update) {
      const data = update.data;
      if (!data) return;
      this.takeSettings(data);
      const command = update.command;
      if (!command) return;
      console.log('timer command', command);
      const id = command.id;
      if (id === undefined || carriedOut[this.componentId] !== id) {
        if (id !== undefined) carriedOut[this.componentId] = id;
        if (command.method === 'start') this.startTimer();
        else if (command.method === 'stop') this.stopTimer();
        else if (command.method === 'reset') this.resetTimer();
      }
      delete data.command;
      this.stagebridge.consume_command(this.componentId);
    },
    resetTimer() {
      this.stopTimer();
      this.countdownEnded = false;
      this.forwardEnded = false;
      if (this.mode === 'countdown') {
        this.remainingSeconds = this.setMinutes * 60;
        this.timeText = this.formatTime(this.remainingSeconds);
      } else {
        this.seconds = 0;
        this.timeText = '00:00';
      }
    },
    startTimer() {
      if (this.isRunning) return;
      this.isRunning = true;
      const limit = this.setMinutes * 60;
      if (this.mode === 'countdown') {
        if (this.remainingSeconds <= 0 && !this.countdownEnded) {
          this.remainingSeconds = limit;
          this.timeText = this.formatTime(this.remainingSeconds);
        }
        this.timer = setInterval(() => {
          if (this.countdownEnded) {
            this.stopTimer();
            return;
          }
          if (this.remainingSeconds <= 0) {
            this.countdownEnded = true;
            this.stopTimer();
            this.stagebridge.forwardData(this, 'ontimerend', 'countdown_end');
            return;
          }
          this.remainingSeconds--;
          this.timeText = this.formatTime(this.remainingSeconds);
        }, 1000);
      } else {
        if (this.seconds >= limit && !this.forwardEnded) {
          this.seconds = 0;
          this.timeText = '00:00';
        }
        this.timer = setInterval(() => {
          if (this.forwardEnded) {
            this.stopTimer();
            return;
          }
          if (this.seconds >= limit) {
            this.forwardEnded = true;
            this.stopTimer();
            this.stagebridge.forwardData(this, 'ontimerend', 'forward_end');
            return;
          }
          this.seconds++;
          this.timeText = this.formatTime(this.seconds);
        }, 1000);
      }
    },
    stopTimer() {
      if (this.timer) {
        clearInterval(this.timer);
        this.timer = null;
      }
      this.isRunning = false;
    }
  }
};
</script>
)TW"};

// ---------------------------------------------------------------- start, stop, reset

struct CommandCaptures : tw::Captures {
    tw::Capture props{"props"};    // what `timer` returns
    tw::Capture method{"method"};  // "start", "stop" or "reset"
};

// start(), stop(), reset(): the command, with an id of its own, into the
// live data, then a push.
Ref send_command(PyObject *fn, tw::NoArgs &) {
    auto c = tw::captures<CommandCaptures>(fn);
    Ref data = tw::getattr(c.props, "data"_n);
    Ref id = tw::str(ui::section_id(fn));
    tw::setitem(data, "command"_n, tw::dict({{"method"_n, c.method}, {"id"_n, id}}));
    tw::call_method(c.props, "update"_n);
    return tw::none();
}

// ---------------------------------------------------------------- timer

struct TimerArgs : tw::Params {
    tw::VarKw kwargs{"kwargs"};
};

Ref timer(PyObject *fn, TimerArgs &a) {
    PyObject *kwargs = a.kwargs;
    Ref one = tw::integer(1);
    Ref data = tw::dict({{"minutes"_n, tw::kwarg(kwargs, "minutes"_n, one)},
                         {"mode"_n, tw::kwarg(kwargs, "mode"_n, "forward"_n)}});
    PyObject *ontimerend = tw::kwarg(kwargs, "ontimerend"_n, Py_None);
    // The script's callable is registered itself.
    Ref handlers = tw::truthy(ontimerend) ? tw::dict({{"ontimerend"_n, ontimerend}}) : tw::dict();
    Ref package = tw::import("tidewell");
    Ref result = tw::call_kw(tw::getattr(package, "loadvue"_n), {},
                             {{"template"_n, kComponent}, {"data"_n, data}, {"handlers"_n, handlers}});
    for (const char *name : {"start", "stop", "reset"}) {
        Ref method = tw::str(name);
        tw::setattr(result, method, tw::closure<CommandCaptures>(tw::local(fn, name), result, method));
    }
    return result;
}

}  // namespace

TW_MODULE(timer, m) {
    tw::set_global(m, "__doc__",
                   tw::str("`timer`: a count-up or countdown timer in the browser, started, stopped and\n"
                           "reset by the script, with an end event (\"ontimerend\")."));
    tw::set_global(m, "uuid", tw::import("uuid"));
    tw::set_global(m, "timer_template", kComponent);
    const tw::FnDef locals[] = {
        tw::fn<send_command>("start", "Start (or resume) the count."),
        tw::fn<send_command>("stop", "Stop the count where it is."),
        tw::fn<send_command>("reset", "Stop the count and go back to its start."),
    };
    tw::define_with_locals(m,
                           tw::fn<timer>("timer",
                                         "A timer of `minutes` counting up (`mode` \"forward\") or down (\"countdown\")\n"
                                         "in the browser; `ontimerend` receives its end.  The result's `start`, `stop`\n"
                                         "and `reset` control it."),
                           locals);
}
