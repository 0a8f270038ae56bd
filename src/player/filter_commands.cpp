// Commands to the filters of a running playback, at once or queued for a media time. The player only
// forwards them to the libraries' filter-graph command interface, logs them and reports failures.
//
// Threads: the caller's. A graph is not safe for two threads at once, so the command uses it under
// the graph's lock (the playback's WithFilterGraph), which the decoding thread holds while the graph
// filters a frame and while it frees or replaces the graph: a command never meets a freed graph nor a
// filter in the middle of a frame. Only the library call runs under the lock; the command's log lines
// and error report come after it.
#include "engine/playback.h"
#include "loader/av_api.h"
#include "player/custom_player.h"
#include "support/error_texts.h"
#include "support/logger.h"

namespace vantor {

bool TCustomPlayer::WithFilterGraph(bool video, const std::function<void(AVFilterGraph*)>& call) {
  return FPlayback->WithFilterGraph(video, call);
}

bool TCustomPlayer::SendFilterCommand(bool video, const std::string& target, const std::string& cmd,
                                      const std::string& arg, int flags) {
  char reply[4096] = {};
  int r = 0;
  const bool ran = WithFilterGraph(video, [&](AVFilterGraph* graph) {
    GetLogger()->Log(this, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d", target.c_str(),
                     cmd.c_str(), arg.c_str(), flags);
    r = TPlayback::SendGraphCommand(graph, target.c_str(), cmd.c_str(), arg.empty() ? nullptr : arg.c_str(), reply,
                                    sizeof(reply), flags);
  });
  if (!ran) {
    ReportError("filter is not available");
    return false;
  }
  if (r < 0 || reply[0]) GetLogger()->Log(this, llInfo, "Command reply: ret:%d response:%s", r, reply);
  if (r < 0) {
    ReportError(error_text("avfilter_graph_send_command() failed", r));
    return false;
  }
  return true;
}

bool TCustomPlayer::QueueFilterCommand(bool video, const std::string& target, const std::string& cmd,
                                       const std::string& arg, int flags, double pts) {
  int r = 0;
  const bool ran = WithFilterGraph(video, [&](AVFilterGraph* graph) {
    GetLogger()->Log(this, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
                     target.c_str(), cmd.c_str(), arg.c_str(), pts, flags);
    r = TPlayback::QueueGraphCommand(graph, target.c_str(), cmd.c_str(), arg.empty() ? nullptr : arg.c_str(), flags,
                                     pts);
  });
  if (!ran) {
    ReportError("filter is not available");
    return false;
  }
  if (r < 0) {
    ReportError(error_text("avfilter_graph_queue_command() failed", r));
    return false;
  }
  return true;
}

bool TCustomPlayer::SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
  return SendFilterCommand(true, target, cmd, arg, flags);
}

bool TCustomPlayer::SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
  return SendFilterCommand(false, target, cmd, arg, flags);
}

bool TCustomPlayer::QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
  return QueueFilterCommand(true, target, cmd, arg, flags, pts);
}

bool TCustomPlayer::QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
  return QueueFilterCommand(false, target, cmd, arg, flags, pts);
}

}  // namespace vantor
