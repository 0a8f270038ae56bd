// Commands to the filters of a running playback, at once or queued for a media time. The player only
// forwards them to the libraries' filter-graph command interface, logs them and reports failures.
//
// Threads: the caller's. The graph is looked up and used under the state's FilterLock, which the
// decoding threads take to free or replace their graph, so a command never meets a freed graph.
#include "engine/video_state.h"
#include "loader/av_api.h"
#include "player/custom_player.h"
#include "support/error_texts.h"
#include "support/logger.h"

namespace vantor {

bool TCustomPlayer::WithFilterGraph(bool video, const std::function<bool(AVFilterGraph*)>& command) {
  if (const std::shared_ptr<TVideoState> is = CurrentState()) {
    TCriticalSectionGuard guard(is->FilterLock);
    if (AVFilterGraph* graph = video ? is->FilterGraph : is->agraph) return command(graph);
  }
  ReportError("filter is not available");
  return false;
}

bool TCustomPlayer::SendFilterCommand(AVFilterGraph* graph, const std::string& target, const std::string& cmd,
                                      const std::string& arg, int flags) {
  GetLogger()->Log(this, llVerbose, "Sending filter command target:%s cmd:%s arg:%s flags:%d", target.c_str(),
                   cmd.c_str(), arg.c_str(), flags);
  char reply[4096] = {};
  const int r = avfilter::avfilter_graph_send_command(graph, target.c_str(), cmd.c_str(),
                                                      arg.empty() ? nullptr : arg.c_str(), reply, sizeof(reply), flags);
  if (r < 0 || reply[0]) GetLogger()->Log(this, llInfo, "Command reply: ret:%d response:%s", r, reply);
  if (r < 0) {
    ReportError(error_text("avfilter_graph_send_command() failed", r));
    return false;
  }
  return true;
}

bool TCustomPlayer::QueueFilterCommand(AVFilterGraph* graph, const std::string& target, const std::string& cmd,
                                       const std::string& arg, int flags, double pts) {
  GetLogger()->Log(this, llVerbose, "Queueing filter command target:%s cmd:%s arg:%s time:%f flags:%d",
                   target.c_str(), cmd.c_str(), arg.c_str(), pts, flags);
  const int r = avfilter::avfilter_graph_queue_command(graph, target.c_str(), cmd.c_str(),
                                                       arg.empty() ? nullptr : arg.c_str(), flags, pts);
  if (r < 0) {
    ReportError(error_text("avfilter_graph_queue_command() failed", r));
    return false;
  }
  return true;
}

bool TCustomPlayer::SendVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
  return WithFilterGraph(true, [&](AVFilterGraph* g) { return SendFilterCommand(g, target, cmd, arg, flags); });
}

bool TCustomPlayer::SendAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                           int flags) {
  return WithFilterGraph(false, [&](AVFilterGraph* g) { return SendFilterCommand(g, target, cmd, arg, flags); });
}

bool TCustomPlayer::QueueVideoFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
  return WithFilterGraph(true, [&](AVFilterGraph* g) { return QueueFilterCommand(g, target, cmd, arg, flags, pts); });
}

bool TCustomPlayer::QueueAudioFilterCommand(const std::string& target, const std::string& cmd, const std::string& arg,
                                            int flags, double pts) {
  return WithFilterGraph(false, [&](AVFilterGraph* g) { return QueueFilterCommand(g, target, cmd, arg, flags, pts); });
}

}  // namespace vantor
