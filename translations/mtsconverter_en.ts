<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Catalogue</name>
    <message>
        <source>保持原始尺寸</source>
        <translation>Original size</translation>
    </message>
    <message>
        <source>保持原始</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>保持比例</source>
        <translation>Keep aspect</translation>
    </message>
    <message>
        <source>拉伸全屏</source>
        <translation>Stretch to fill</translation>
    </message>
    <message>
        <source>裁剪填充</source>
        <translation>Crop to fill</translation>
    </message>
    <message>
        <source>单声道</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>立体声</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>5.1声道</source>
        <translation>5.1 surround</translation>
    </message>
    <message>
        <source>原声</source>
        <translation>Original sound</translation>
    </message>
    <message>
        <source>原样复制</source>
        <translation>Copy</translation>
    </message>
</context>
<context>
    <name>Cli</name>
    <message>
        <source>选项 %1 缺少参数</source>
        <translation>option %1 needs a value</translation>
    </message>
    <message>
        <source>选项 %1 的参数无效: %2</source>
        <translation>invalid value for option %1: %2</translation>
    </message>
    <message>
        <source>未知选项: %1</source>
        <translation>unknown option: %1</translation>
    </message>
    <message>
        <source>profiles 不接受参数</source>
        <translation>profiles takes no arguments</translation>
    </message>
    <message>
        <source>info 需要一个文件</source>
        <translation>info needs one file</translation>
    </message>
    <message>
        <source>convert 需要 --profile</source>
        <translation>convert needs --profile</translation>
    </message>
    <message>
        <source>convert 需要至少一个文件</source>
        <translation>convert needs at least one file</translation>
    </message>
    <message>
        <source>--wm-left 和 --wm-top 需要 --watermark</source>
        <translation>--wm-left and --wm-top need --watermark</translation>
    </message>
    <message>
        <source>未知命令: %1</source>
        <translation>unknown command: %1</translation>
    </message>
    <message>
        <source>(加 --join 可合并, 现在分别转换)</source>
        <translation>(add --join to join them; they are converted separately now)</translation>
    </message>
    <message>
        <source>***%1: 开始时间超出影片时长</source>
        <translation>***%1: the start time lies beyond the end of the video</translation>
    </message>
    <message>
        <source>***%1: 影片时长未知, 请给出 --length</source>
        <translation>***%1: the length of the video is unknown, please give --length</translation>
    </message>
    <message>
        <source>转换方案 &quot;%1&quot; 原样复制音视频流 (无损转封装), 不重新编码, %2 不起作用; 请去掉这些选项或选择其他方案</source>
        <translation>profile &quot;%1&quot; copies the video and audio streams as they are (lossless remux) without encoding them again, so %2 cannot apply; remove these options or choose another profile</translation>
    </message>
    <message>
        <source>没有这个转换方案: %1 (mtsconverter-cli profiles 列出所有方案)</source>
        <translation>no such profile: %1 (mtsconverter-cli profiles lists every profile)</translation>
    </message>
    <message>
        <source>无法创建输出文件夹 %1: %2</source>
        <translation>cannot create the output folder %1: %2</translation>
    </message>
    <message>
        <source>正在停止所有转换...</source>
        <translation>Stopping all conversions...</translation>
    </message>
    <message>
        <source>等待中</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>转换中... %1%</source>
        <translation>Converting... %1%</translation>
    </message>
    <message>
        <source>  剩余 %1</source>
        <translation>  %1 left</translation>
    </message>
    <message>
        <source>用法:
  mtsconverter-cli profiles
  mtsconverter-cli info FILE
  mtsconverter-cli --version
  mtsconverter-cli convert --profile P [--output DIR] [--size WxH]
      [--vbitrate 1200K] [--abitrate 128K] [--start SECONDS] [--length SECONDS]
      [--deinterlace auto|double|keep|off]
      [--crop L,T,R,B] [--watermark TEXT [--wm-left PCT] [--wm-top PCT]] [--join]
      [--max-tasks N] FILE...
  mtsconverter-cli snapshot --at SECONDS --out FILE.jpg [--join] FILE...
  --join            files of one recording that the camera split (00000.MTS,
                    00001.MTS, ...) become one output (convert) or play as one (snapshot)
  --at SECONDS      snapshot: the picture on screen at that time, as the preview shows it
  --max-tasks N     at most N conversions at once (default: as many as the cores
                    and the memory allow; also MTS_MAX_TASKS)
  --app-dir DIR     the program folder (holding Profile/ and LibAV/)
  --log-level L     media log lines from level L up (quiet, panic, fatal, error,
                    warning, info, verbose, debug); default warning
</source>
        <translation>Usage:
  mtsconverter-cli profiles
  mtsconverter-cli info FILE
  mtsconverter-cli --version
  mtsconverter-cli convert --profile P [--output DIR] [--size WxH]
      [--vbitrate 1200K] [--abitrate 128K] [--start SECONDS] [--length SECONDS]
      [--deinterlace auto|double|keep|off]
      [--crop L,T,R,B] [--watermark TEXT [--wm-left PCT] [--wm-top PCT]] [--join]
      [--max-tasks N] FILE...
  mtsconverter-cli snapshot --at SECONDS --out FILE.jpg [--join] FILE...
  --join            files of one recording that the camera split (00000.MTS,
                    00001.MTS, ...) become one output (convert) or play as one (snapshot)
  --at SECONDS      snapshot: the picture on screen at that time, as the preview shows it
  --max-tasks N     at most N conversions at once (default: as many as the cores
                    and the memory allow; also MTS_MAX_TASKS)
  --app-dir DIR     the program folder (holding Profile/ and LibAV/)
  --log-level L     media log lines from level L up (quiet, panic, fatal, error,
                    warning, info, verbose, debug); default warning
</translation>
    </message>
    <message>
        <source>snapshot 需要 --at</source>
        <translation>snapshot needs --at</translation>
    </message>
    <message>
        <source>snapshot 需要 --out</source>
        <translation>snapshot needs --out</translation>
    </message>
    <message>
        <source>snapshot 需要一个文件</source>
        <translation>snapshot needs a file</translation>
    </message>
    <message>
        <source>snapshot 只接受一个文件 (同一段录像的多个文件请加 --join)</source>
        <translation>snapshot takes one file (for several files of one recording add --join)</translation>
    </message>
    <message>
        <source>%1: 没有视频, 无法截图</source>
        <translation>%1: no video, cannot take a snapshot</translation>
    </message>
    <message>
        <source>%1: 无法读取</source>
        <translation>%1: cannot be read</translation>
    </message>
    <message>
        <source>这些文件不是同一段录像, 无法合并: %1</source>
        <translation>these files are not one recording and cannot be joined: %1</translation>
    </message>
    <message>
        <source>%1: 时间 %2 秒超出影片时长 %3</source>
        <translation>%1: the time %2 s is past the end of the video (%3)</translation>
    </message>
    <message>
        <source>%1: 无法跳到 %2 秒</source>
        <translation>%1: cannot seek to %2 s</translation>
    </message>
    <message>
        <source>%1: 没有画面, 无法截图</source>
        <translation>%1: no picture, cannot take a snapshot</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>cannot write the file %1</translation>
    </message>
    <message>
        <source>截图成功: %1 (%2)</source>
        <translation>Snapshot saved: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>Dialogs</name>
    <message>
        <source>TravikMTS/M2TS视频转换器</source>
        <translation>TravikMTS/M2TS Video Converter</translation>
    </message>
</context>
<context>
    <name>Images</name>
    <message>
        <source>视频转换器</source>
        <translation>Video Converter</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>正在加载, 请稍候...</source>
        <translation>Loading, please wait...</translation>
    </message>
    <message>
        <source>三步完成视频转换</source>
        <translation>Convert your videos in three steps</translation>
    </message>
    <message>
        <source>1. 添加文件</source>
        <translation>1. Add files</translation>
    </message>
    <message>
        <source>点击&quot;添加文件&quot;按钮,
选择MTS/M2TS视频</source>
        <translation>Click &quot;Add Files&quot; and
choose MTS/M2TS videos</translation>
    </message>
    <message>
        <source>2. 选择转换方案</source>
        <translation>2. Choose a profile</translation>
    </message>
    <message>
        <source>点击方案图标或
&quot;选择转换方案&quot;框</source>
        <translation>Click a profile icon or
the &quot;Profile&quot; box</translation>
    </message>
    <message>
        <source>3. 开始转换</source>
        <translation>3. Convert</translation>
    </message>
    <message>
        <source>选中文件后点击
&quot;开始转换&quot;按钮</source>
        <translation>Select the files, then
click &quot;Convert&quot;</translation>
    </message>
    <message>
        <source>将MTS/M2TS文件或文件夹拖放到这里</source>
        <translation>Drop MTS/M2TS files or folders here</translation>
    </message>
    <message>
        <source>也可以使用菜单&quot;文件&quot;中的&quot;添加文件...&quot;和&quot;添加文件目录...&quot;。
按住[Ctrl]或[Shift]点击可同时选中多个文件。</source>
        <translation>Or use &quot;Add Files...&quot; and &quot;Add Folder...&quot; in the &quot;File&quot; menu.
Hold [Ctrl] or [Shift] while clicking to select several files.</translation>
    </message>
</context>
<context>
    <name>TAllParamsFrm</name>
    <message>
        <source>隔行扫描的片源如何转换:
自动: 隔行片源去隔行, 帧率不变
双倍帧率: 每一场成为一帧 (50i 得到 50p)
保持隔行: 编码器和格式支持时按隔行编码, 否则同自动
关闭: 不去隔行</source>
        <translation>How interlaced sources are converted:
Auto: interlaced sources are deinterlaced, the frame rate stays
Double rate: every field becomes a frame (50i gives 50p)
Keep interlaced: encoded interlaced where the encoder and format allow it, else as Auto
Off: no deinterlacing</translation>
    </message>
    <message>
        <source>文件扩展名:</source>
        <translation>Extension:</translation>
    </message>
    <message>
        <source>开始时间:</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>结束时间:</source>
        <translation>End:</translation>
    </message>
    <message>
        <source>视频编码器:</source>
        <translation>Codec:</translation>
    </message>
    <message>
        <source>视频分辨率:</source>
        <translation>Frame size:</translation>
    </message>
    <message>
        <source>比特率:</source>
        <translation>Bitrate:</translation>
    </message>
    <message>
        <source>帧率:</source>
        <translation>Frame rate:</translation>
    </message>
    <message>
        <source>缩放模式:</source>
        <translation>Zoom:</translation>
    </message>
    <message>
        <source>宽高比:</source>
        <translation>Aspect:</translation>
    </message>
    <message>
        <source>隔行处理:</source>
        <translation>Interlace:</translation>
    </message>
    <message>
        <source>音频编码器:</source>
        <translation>Codec:</translation>
    </message>
    <message>
        <source>采样率:</source>
        <translation>Sampling:</translation>
    </message>
    <message>
        <source>码率:</source>
        <translation>Bitrate:</translation>
    </message>
    <message>
        <source>声道:</source>
        <translation>Channels:</translation>
    </message>
    <message>
        <source>音量:</source>
        <translation>Volume:</translation>
    </message>
    <message>
        <source>详细转换参数设置</source>
        <translation>Detailed settings</translation>
    </message>
    <message>
        <source> 一般设置</source>
        <translation> General</translation>
    </message>
    <message>
        <source> 视频设置</source>
        <translation> Video</translation>
    </message>
    <message>
        <source> 音频设置</source>
        <translation> Audio</translation>
    </message>
    <message>
        <source> 标签数据设置</source>
        <translation> Metadata</translation>
    </message>
</context>
<context>
    <name>TCropPage</name>
    <message>
        <source>提示: 您可以拖动和缩放 [视频编辑区] 的蓝色框体以此来更改视频图像的大小和边距, 在视频预览区可以看到更改后的效果.</source>
        <translation>Tip: drag and resize the blue frame in the [Editing area] to change the picture&apos;s size and margins; the [Preview area] shows the result.</translation>
    </message>
    <message>
        <source>上边距(%)：</source>
        <translation>Top %:</translation>
    </message>
    <message>
        <source>左边距(%)：</source>
        <translation>Left %:</translation>
    </message>
    <message>
        <source>右边距(%)：</source>
        <translation>Right %:</translation>
    </message>
    <message>
        <source>下边距(%)：</source>
        <translation>Bottom %:</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>重置图像</source>
        <translation>Reset</translation>
    </message>
</context>
<context>
    <name>TCtrlPanelFrm</name>
    <message>
        <source>选择转换方案:</source>
        <translation>Profile:</translation>
    </message>
    <message>
        <source>选择转换方案</source>
        <translation>Choose a profile</translation>
    </message>
    <message>
        <source>输出文件目录:</source>
        <translation>Output to:</translation>
    </message>
    <message>
        <source>选择输出文件目录</source>
        <translation>Choose the output folder</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>打开输出文件目录</source>
        <translation>Open the output folder</translation>
    </message>
    <message>
        <source>路径不存在或发生错误!</source>
        <translation>The path does not exist or an error occurred!</translation>
    </message>
    <message>
        <source>请为媒体文件选择转换方案</source>
        <translation>Please choose a profile for the media file</translation>
    </message>
    <message>
        <source>系统操作日志</source>
        <translation>Operation log</translation>
    </message>
    <message>
        <source>无法打开文件夹: %1</source>
        <translation>Cannot open the folder: %1</translation>
    </message>
</context>
<context>
    <name>TEffectForm</name>
    <message>
        <source>编辑影片效果</source>
        <translation>Edit Video Effects</translation>
    </message>
    <message>
        <source>视频预览区</source>
        <translation>Preview area</translation>
    </message>
    <message>
        <source>视频编辑区</source>
        <translation>Editing area</translation>
    </message>
    <message>
        <source>暂停/恢复</source>
        <translation>Pause/Resume</translation>
    </message>
    <message>
        <source>停止播放</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>设置起始时间点</source>
        <translation>Set start point</translation>
    </message>
    <message>
        <source>设置结束时间点</source>
        <translation>Set end point</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>清除所有特效</source>
        <translation>Clear all effects</translation>
    </message>
    <message>
        <source>  时长编辑  </source>
        <translation>  Trim  </translation>
    </message>
    <message>
        <source>  图像剪辑  </source>
        <translation>  Crop  </translation>
    </message>
    <message>
        <source>  水印效果  </source>
        <translation>  Watermark  </translation>
    </message>
</context>
<context>
    <name>TFloatConvertForm</name>
    <message>
        <source>转换分类</source>
        <translation>Categories</translation>
    </message>
    <message>
        <source>上一项</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>下一项</source>
        <translation>Next</translation>
    </message>
</context>
<context>
    <name>TItmDetailFM</name>
    <message>
        <source>媒体文件信息</source>
        <translation>Media Information</translation>
    </message>
    <message>
        <source>暂无信息</source>
        <translation>No information yet</translation>
    </message>
</context>
<context>
    <name>TMainApp</name>
    <message>
        <source>添加文件...</source>
        <translation>Add Files...</translation>
    </message>
    <message>
        <source>添加文件(s)</source>
        <translation>Add file(s)</translation>
    </message>
    <message>
        <source>添加文件目录...</source>
        <translation>Add Folder...</translation>
    </message>
    <message>
        <source>移除所选项</source>
        <translation>Remove Selected</translation>
    </message>
    <message>
        <source>清空列表</source>
        <translation>Clear List</translation>
    </message>
    <message>
        <source>媒体文件信息</source>
        <translation>Media Information</translation>
    </message>
    <message>
        <source>选择所有项目</source>
        <translation>Select All</translation>
    </message>
    <message>
        <source>取消全部选择</source>
        <translation>Select None</translation>
    </message>
    <message>
        <source>开始转换所选项目</source>
        <translation>Convert Selected Items</translation>
    </message>
    <message>
        <source>开始转换所选项</source>
        <translation>Convert the selected items</translation>
    </message>
    <message>
        <source>暂停转换</source>
        <translation>Pause Conversion</translation>
    </message>
    <message>
        <source>停止转换</source>
        <translation>Stop Conversion</translation>
    </message>
    <message>
        <source>媒体剪辑</source>
        <translation>Media Editing</translation>
    </message>
    <message>
        <source>编辑影片效果</source>
        <translation>Edit the video&apos;s effects</translation>
    </message>
    <message>
        <source>选择转换方案</source>
        <translation>Choose Profile</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>在线帮助</source>
        <translation>Online Help</translation>
    </message>
    <message>
        <source>客户反馈</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>关于我们</source>
        <translation>About Us</translation>
    </message>
    <message>
        <source>播放/暂停</source>
        <translation>Play/Pause</translation>
    </message>
    <message>
        <source>   文件(&amp;F)   </source>
        <translation>   &amp;File   </translation>
    </message>
    <message>
        <source>   编辑(&amp;E)   </source>
        <translation>   &amp;Edit   </translation>
    </message>
    <message>
        <source>   转换(&amp;C)   </source>
        <translation>   &amp;Convert   </translation>
    </message>
    <message>
        <source>   帮助(&amp;H)   </source>
        <translation>   &amp;Help   </translation>
    </message>
    <message>
        <source>添加文件</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>***%1地址未设置或无效 (环境变量 %2)</source>
        <translation>***The address of the %1 is not set or invalid (environment variable %2)</translation>
    </message>
    <message>
        <source>在线帮助页面</source>
        <translation>online help page</translation>
    </message>
    <message>
        <source>客户反馈页面</source>
        <translation>feedback page</translation>
    </message>
    <message>
        <source>确定要停止所有转换中的任务吗</source>
        <translation>Stop all the tasks that are converting?</translation>
    </message>
    <message>
        <source>确认所有转换停止后关闭窗体!<byte value="xd"/>
请停止所有转换中的任务然后重试.</source>
        <translation>Close the window only after every conversion has stopped!<byte value="xd"/>
Please stop all the tasks that are converting and try again.</translation>
    </message>
    <message>
        <source>***上次的输出文件目录已不存在: %1, 使用默认目录: %2</source>
        <translation>***The last output folder no longer exists: %1, using the default folder: %2</translation>
    </message>
</context>
<context>
    <name>TMediaInfo</name>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>双倍帧率</source>
        <translation>Double rate</translation>
    </message>
    <message>
        <source>保持隔行</source>
        <translation>Keep interlaced</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
</context>
<context>
    <name>TOperationLog</name>
    <message>
        <source>系统操作日志</source>
        <translation>Operation log</translation>
    </message>
    <message>
        <source>双击查看全部日志</source>
        <translation>Double-click to see the whole log</translation>
    </message>
</context>
<context>
    <name>TOutputCheck</name>
    <message>
        <source>视频</source>
        <translation>video</translation>
    </message>
    <message>
        <source>音频</source>
        <translation>audio</translation>
    </message>
    <message>
        <source>字幕</source>
        <translation>subtitles</translation>
    </message>
    <message>
        <source>数据</source>
        <translation>data</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>输出文件检查未通过 (%1): %2</source>
        <translation>output file check failed (%1): %2</translation>
    </message>
    <message>
        <source>无法打开 (%1)</source>
        <translation>cannot be opened (%1)</translation>
    </message>
    <message>
        <source>无法读取流信息</source>
        <translation>cannot read the stream information</translation>
    </message>
    <message>
        <source>流为 %1, 应为 %2</source>
        <translation>streams are %1, should be %2</translation>
    </message>
    <message>
        <source>第 %1 个流 (%2) 没有可用的编码参数</source>
        <translation>stream %1 (%2) has no usable codec parameters</translation>
    </message>
    <message>
        <source>没有 %1 解码器</source>
        <translation>no %1 decoder</translation>
    </message>
    <message>
        <source>无法建立解码器</source>
        <translation>cannot set up the decoder</translation>
    </message>
    <message>
        <source>无法打开解码器</source>
        <translation>cannot open the decoder</translation>
    </message>
    <message>
        <source>结尾的%1无法解码 (最后 %2 个数据包: %3 帧解码, %4 个错误)</source>
        <translation>the %1 at the end does not decode (last %2 packets: %3 frames decoded, %4 errors)</translation>
    </message>
    <message>
        <source>时长未知, 应为 %1 秒</source>
        <translation>length unknown, should be %1 s</translation>
    </message>
    <message>
        <source>时长 %1 秒, 应为 %2 秒 (不完整)</source>
        <translation>length %1 s, should be %2 s (incomplete)</translation>
    </message>
    <message>
        <source>时长 %1 秒, 应为 %2 秒</source>
        <translation>length %1 s, should be %2 s</translation>
    </message>
</context>
<context>
    <name>TOutputOptions</name>
    <message>
        <source>无法裁剪 %1: 源视频画面尺寸 &quot;%2&quot; 不是 宽x高 的形式</source>
        <translation>cannot crop %1: the source frame size &quot;%2&quot; is not of the form WIDTHxHEIGHT</translation>
    </message>
    <message>
        <source>%1: 没有视频画面, 裁剪和水印不适用</source>
        <translation>%1: no video picture, the crop and the watermark do not apply</translation>
    </message>
    <message>
        <source>%1: 没有视频画面, 裁剪不适用</source>
        <translation>%1: no video picture, the crop does not apply</translation>
    </message>
    <message>
        <source>%1: 没有视频画面, 水印不适用</source>
        <translation>%1: no video picture, the watermark does not apply</translation>
    </message>
</context>
<context>
    <name>TPlayControlFrm</name>
    <message>
        <source>原始比例</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>适应屏幕</source>
        <translation>Fit screen</translation>
    </message>
    <message>
        <source>4:3 视图</source>
        <translation>4:3</translation>
    </message>
    <message>
        <source>16:9 视图</source>
        <translation>16:9</translation>
    </message>
    <message>
        <source>1.85:1 视图</source>
        <translation>1.85:1</translation>
    </message>
    <message>
        <source>2.35:1 视图</source>
        <translation>2.35:1</translation>
    </message>
    <message>
        <source>视频预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>视频截图</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>无视频</source>
        <translation>No video</translation>
    </message>
    <message>
        <source>截图成功: %1</source>
        <translation>Snapshot saved: %1</translation>
    </message>
</context>
<context>
    <name>TPlayerTransport</name>
    <message>
        <source>开始播放</source>
        <translation>Play</translation>
    </message>
</context>
<context>
    <name>TQuickParamsFrm</name>
    <message>
        <source>高(输出文件大)</source>
        <translation>High (larger file)</translation>
    </message>
    <message>
        <source>普通</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>低(输出文件小)</source>
        <translation>Low (smaller file)</translation>
    </message>
    <message>
        <source>自定义</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>快速参数设置</source>
        <translation>Quick settings</translation>
    </message>
    <message>
        <source>当前选择的转换方案</source>
        <translation>Selected profile</translation>
    </message>
    <message>
        <source>显示比例:</source>
        <translation>Aspect:</translation>
    </message>
    <message>
        <source>屏幕大小:</source>
        <translation>Frame size:</translation>
    </message>
    <message>
        <source>视频质量:</source>
        <translation>Video:</translation>
    </message>
    <message>
        <source>音频质量:</source>
        <translation>Audio:</translation>
    </message>
    <message>
        <source>未选择方案</source>
        <translation>No profile selected</translation>
    </message>
</context>
<context>
    <name>TSettingsInUse</name>
    <message>
        <source>无损转封装: 视频和音频直接复制, 画面尺寸、码率、裁剪、水印和音量设置不适用</source>
        <translation>Remux: video and audio are copied as they are; frame size, bitrate, crop, watermark and volume settings do not apply</translation>
    </message>
    <message>
        <source>视频直接复制: 画面尺寸、码率、帧率、宽高比、隔行处理、裁剪和水印设置不适用</source>
        <translation>Video copied: frame size, bitrate, frame rate, aspect ratio, deinterlacing, crop and watermark settings do not apply</translation>
    </message>
    <message>
        <source>音频直接复制: 采样率、码率、声道和音量设置不适用</source>
        <translation>Audio copied: sample rate, bitrate, channels and volume settings do not apply</translation>
    </message>
</context>
<context>
    <name>TTaskList</name>
    <message>
        <source>%1不是本产品所支持的输入视频格式,无法添加到列表.</source>
        <translation>%1 is not an input video format this product supports; it cannot be added to the list.</translation>
    </message>
    <message>
        <source>转换中的任务尚未结束,请稍后再试</source>
        <translation>The running conversions have not finished yet, please try again later</translation>
    </message>
    <message>
        <source>***文件打开失败: %1</source>
        <translation>***Could not open the file: %1</translation>
    </message>
    <message>
        <source>***不能进行转换, 错误: %1</source>
        <translation>***Cannot convert, error: %1</translation>
    </message>
    <message>
        <source>***没有可以开始转换的任务</source>
        <translation>***There is no task that can start converting</translation>
    </message>
    <message>
        <source>***媒体库未加载, 文件未添加: %1 (%2)</source>
        <translation>***The media libraries are not loaded, file not added: %1 (%2)</translation>
    </message>
    <message>
        <source>这些文件属于同一段录像, 是否合并为一个任务?</source>
        <translation>These files belong to one recording. Join them into one task?</translation>
    </message>
    <message>
        <source>合并为一个任务: %1</source>
        <translation>Joined into one task: %1</translation>
    </message>
    <message>
        <source>***输出文件夹里有上次中断的转换留下的未完成文件 (未删除): %1</source>
        <translation>***The output folder holds unfinished files left by interrupted conversions (not deleted): %1</translation>
    </message>
    <message>
        <source>%1 等共 %2 个</source>
        <translation>%1 and others, %2 in all</translation>
    </message>
    <message>
        <source>以下%1个文件不是本产品所支持的输入视频格式,无法添加到列表.</source>
        <translation>The following %1 files are not in an input video format this product supports; they cannot be added to the list.</translation>
    </message>
    <message>
        <source>……另有%1个文件</source>
        <translation>... and %1 more files</translation>
    </message>
    <message>
        <source>转换结束: 转换完成%1个, 转换失败%2个, 已终止%3个; 输出文件目录: %4</source>
        <translation>Conversion ended: %1 converted, %2 failed, %3 stopped; output folder: %4</translation>
    </message>
    <message>
        <source>***没有可以开始转换的任务 (%1)</source>
        <translation>***There is no task that can start converting (%1)</translation>
    </message>
    <message>
        <source>水印无法绘制: 没有绘制文字的组件</source>
        <translation>The watermark cannot be drawn: there is no component to draw text</translation>
    </message>
    <message>
        <source>水印无法绘制: 无法测量文字 &quot;%1&quot; 的大小</source>
        <translation>The watermark cannot be drawn: the size of the text &quot;%1&quot; cannot be measured</translation>
    </message>
    <message>
        <source>水印无法绘制: 文字 &quot;%1&quot; 有 %2x%3 像素, 比输出画面 %4x%5 大</source>
        <translation>The watermark cannot be drawn: the text &quot;%1&quot; takes %2x%3 pixels, more than the %4x%5 output picture</translation>
    </message>
    <message>
        <source>水印无法绘制: 不能在 %1 位的画面上绘制文字</source>
        <translation>The watermark cannot be drawn: text cannot be drawn on a %1-bit picture</translation>
    </message>
</context>
<context>
    <name>TToolBarFrm</name>
    <message>
        <source>非常感谢您使用Travik系列视频转换软件!</source>
        <translation>Thank you for using Travik video converters!</translation>
    </message>
    <message>
        <source>小提示：按住[Ctrl]或[Shift]可同时选中多个文件进行批量设置和转换</source>
        <translation>Tip: hold [Ctrl] or [Shift] to select several files and set up or convert them at once</translation>
    </message>
</context>
<context>
    <name>TTrimPage</name>
    <message>
        <source>提示: 您可以在影片的播放进度中点击 [设置开时间点] 和 [结束时间点] 来设定影片时长.</source>
        <translation>Tip: while the video plays, click [Set start point] and [Set end point] to choose the part to convert.</translation>
    </message>
    <message>
        <source>开始时间点：</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>结束时间点：</source>
        <translation>End:</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>重置时长</source>
        <translation>Reset</translation>
    </message>
</context>
<context>
    <name>TVideoItemModel</name>
    <message>
        <source>***解码出现错误: %1</source>
        <translation>***Decoding error: %1</translation>
    </message>
    <message>
        <source>***添加到位图失败, 错误: %1</source>
        <translation>***Could not make the picture, error: %1</translation>
    </message>
    <message>
        <source>%1 [合并%2个文件]</source>
        <translation>%1 [%2 files joined]</translation>
    </message>
    <message>
        <source>转换完成</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>转换中...</source>
        <translation>Converting...</translation>
    </message>
    <message>
        <source>暂停中</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>已终止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>正在终止...</source>
        <translation>Stopping...</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>[未知]</source>
        <translation>[Unknown]</translation>
    </message>
    <message>
        <source>请选择转换方案</source>
        <translation>Choose a profile</translation>
    </message>
    <message>
        <source>选择转换方案</source>
        <translation>Choose a profile</translation>
    </message>
    <message>
        <source>未转换</source>
        <translation>Not started</translation>
    </message>
    <message>
        <source>发生错误!</source>
        <translation>An error occurred!</translation>
    </message>
    <message>
        <source>无法预估</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>无损转封装: 剪切从起点处或之前最近的关键帧开始</source>
        <translation>Remux: the trim starts at the nearest key frame at or before the start point</translation>
    </message>
    <message>
        <source>等待中...</source>
        <translation>Waiting...</translation>
    </message>
</context>
<context>
    <name>TVideoListFrm</name>
    <message>
        <source> 预览</source>
        <translation> Preview</translation>
    </message>
    <message>
        <source>文件名称</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>总计时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>转换方案</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>输出大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
</context>
<context>
    <name>TVidoeItemFrm</name>
    <message>
        <source>点击查看媒体信息</source>
        <translation>Click to see the media information</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>编辑特效</source>
        <translation>Edit effects</translation>
    </message>
    <message>
        <source>查看特效</source>
        <translation>View effects</translation>
    </message>
    <message>
        <source>关键帧剪切</source>
        <translation>Key-frame trim</translation>
    </message>
</context>
<context>
    <name>TWatermarkPage</name>
    <message>
        <source>字体</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>设置文字样式</source>
        <translation>Set the text style</translation>
    </message>
    <message>
        <source>上边距：</source>
        <translation>Top:</translation>
    </message>
    <message>
        <source>左边距：</source>
        <translation>Left:</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>重置水印</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>字体颜色</source>
        <translation>Font colour</translation>
    </message>
    <message>
        <source>示例水印文字</source>
        <translation>Sample watermark text</translation>
    </message>
    <message>
        <source>在输出视频中使用水印效果</source>
        <translation>Add a watermark to the output video</translation>
    </message>
</context>
</TS>
