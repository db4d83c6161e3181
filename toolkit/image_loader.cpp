// ImageLoader: the decoder program on a pipe, a thread that collects its records, and the
// hand-over of each picture to Tk on the event-loop thread.
#include "toolkit/image_loader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace zelvo::toolkit {

namespace {

std::string scale_argument(FrameScale scale) {
  return std::to_string(scale.numerator) + "/" + std::to_string(scale.denominator);
}

// Starts `decoder` with the requests as arguments and its standard output on a new pipe;
// returns the child's pid and the pipe's reading end.
std::pair<pid_t, int> spawn_decoder(const std::filesystem::path& decoder,
                                    const std::vector<ImageRequest>& requests) {
  std::vector<std::string> arguments{decoder.string()};
  for (const ImageRequest& request : requests) {
    arguments.push_back(scale_argument(request.scale));
    arguments.push_back(request.path);
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe for the images");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (failed != 0) {
    ::close(pipe_ends[0]);
    throw std::system_error(failed, std::generic_category(), "cannot start " + decoder.string());
  }
  return {pid, pipe_ends[0]};
}

}  // namespace

ImageLoader::ImageLoader(std::vector<ImageRequest> requests, const std::filesystem::path& decoder)
    : requests_(std::move(requests)), taken_(requests_.size()), records_(requests_.size()) {
  const auto [pid, fd] = spawn_decoder(decoder, requests_);
  decoder_pid_ = pid;
  reader_ = std::thread([this, fd = fd] { read_records(fd); });
}

ImageLoader::~ImageLoader() { stop(); }

void ImageLoader::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(decoder_pid_, SIGTERM);
  }
  if (reader_.joinable()) reader_.join();
}

std::filesystem::path ImageLoader::default_decoder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path{} : self.parent_path()) / "zelvo_image_decoder";
}

bool ImageLoader::has(const std::string& path) const {
  return std::any_of(requests_.begin(), requests_.end(),
                     [&](const ImageRequest& request) { return request.path == path; });
}

void ImageLoader::read_records(int fd) {
  std::size_t count = 0;
  std::string failure;
  try {
    while (count < requests_.size()) {
      auto record = read_image_record(fd);
      if (!record) break;
      std::lock_guard lock(mutex_);
      records_[count++] = std::move(record);
      arrived_.notify_all();
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Closing first makes a decoder that still writes end on a broken pipe.
  ::close(fd);
  // Waits for the end without reaping: until reaped_ is set the pid stays the decoder's, so the
  // destructor's kill cannot reach another process.
  siginfo_t end{};
  while (::waitid(P_PID, static_cast<id_t>(decoder_pid_), &end, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  if (failure.empty() && count < requests_.size()) failure = "the image decoder ended early";
  std::lock_guard lock(mutex_);
  ::waitpid(decoder_pid_, nullptr, WNOHANG);
  reaped_ = true;
  finished_ = true;
  failure_ = failure;
  arrived_.notify_all();
}

Image ImageLoader::take(TkApp& root, const std::string& path) {
  std::size_t index = 0;
  while (index < requests_.size() && (requests_[index].path != path || taken_[index])) ++index;
  if (index == requests_.size()) throw std::runtime_error("image not requested: " + path);
  ImageRecord record;
  {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return records_[index].has_value() || finished_; });
    if (!records_[index]) throw std::runtime_error("cannot read image " + path + ": " + failure_);
    record = std::move(*records_[index]);
    records_[index].reset();
    taken_[index] = true;
  }
  switch (record.kind) {
    case ImageRecord::Kind::missing:
      stop();  // no thread or child left behind by the exit
      std::cout << "Image: " << path << " not found. Exit program." << std::endl;
      std::exit(0);
    case ImageRecord::Kind::error:
      throw std::runtime_error(record.message);
    case ImageRecord::Kind::picture:
      break;
  }
  const DecodedImage& image = record.image;
  return root.create_photo(image.width, image.height,
                           image.rgba.empty() ? nullptr : image.rgba.data());
}

Image open_image(TkApp& root, FrameScale scale, const std::string& path) {
  ImageLoader loader({{.path = path, .scale = scale}});
  return loader.take(root, path);
}

}  // namespace zelvo::toolkit
