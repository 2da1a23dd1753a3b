-- A headless Ardour session (ardour-lua, dummy backend) that puts a take of
-- multi-channel MIDI on a track and plays it into record-armed tracks: once
-- straight, once through a reference transposer (a Lua processor, found in
-- Ardour's scripts folder), once through Tonara and, given a curve, once
-- through Dynara. Every region is exported as a MIDI file for
-- scripts/ci/midi_compare.py to check.
--
-- Usage: ardour7-lua ardour-midi.lua WORKDIR SEMITONES [CURVE FLOOR CEILING]
--   WORKDIR/session        the session
--   WORKDIR/in.mid         the take as Ardour stored it
--   WORKDIR/sent.txt       the messages sent to make it, one in hex a line
--   WORKDIR/thru.mid       what a second track recorded from it straight
--   WORKDIR/reference.mid  ... through the reference transposer
--   WORKDIR/tonara.mid     ... through Tonara
--   WORKDIR/dynara.mid     ... through Dynara (with CURVE FLOOR CEILING)
--   WORKDIR/regions.txt    one line per file: name and region position (in
--                          Ardour's beat ticks, 1920 a quarter note)
-- Any failure ends the interpreter with a line "ardour-midi.lua: FAILED: ...".

local work = assert(arg[1], "usage: ardour-midi.lua WORKDIR SEMITONES")
local semitones = assert(tonumber(arg[2] or "7"), "SEMITONES must be a number")
local dynara = nil
if arg[3] then
  dynara = {
    { "Curve", assert(tonumber(arg[3]), "CURVE must be a number") },
    { "Floor", assert(tonumber(arg[4]), "FLOOR must be a number") },
    { "Ceiling", assert(tonumber(arg[5]), "CEILING must be a number") },
  }
end
local rate = 48000
local midi = ARDOUR.DataType("midi")
local nogroup = PBD.GroupControlDisposition.NoGroup
local ui = ARDOUR.TransportRequestSource.TRS_UI

local function fail(why)
  print("ardour-midi.lua: FAILED: " .. why)
  quit()
  os.exit(1)
end

-- Waits up to `seconds` for `cond` to hold, polling every 50 ms.
local function wait_for(what, seconds, cond)
  for _ = 1, math.ceil(seconds / 0.05) do
    if cond() then return end
    sleep(0.05)
  end
  fail("timed out waiting for " .. what)
end

-- The take: status, data bytes and the pause after the message in ms.
-- Channels 1, 2 and 10 (status low nibble 0, 1, 9). The same key is held on
-- channels 1 and 2 at once, so a note-off must find the note of its own
-- channel; the note-offs carry velocities; poly pressure comes while its
-- note sounds.
local take = {
  { 0xB0, 64, 127, 40 }, -- sustain on, ch 1
  { 0x90, 60, 100, 40 }, -- C4 on, ch 1
  { 0x91, 60, 90, 40 }, -- C4 on, ch 2 (same key, other channel)
  { 0xB0, 1, 0, 30 }, -- mod wheel sweep, ch 1 and ch 2
  { 0xB1, 1, 127, 30 },
  { 0xB0, 1, 32, 30 },
  { 0xB1, 1, 96, 30 },
  { 0xB0, 1, 64, 30 },
  { 0xB1, 1, 64, 30 },
  { 0xB0, 1, 127, 30 },
  { 0xB1, 1, 0, 40 },
  { 0xA0, 60, 48, 40 }, -- poly pressure on ch 1's C4
  { 0xA1, 60, 80, 40 }, -- poly pressure on ch 2's C4
  { 0x81, 60, 10, 40 }, -- ch 2's C4 off, release velocity 10
  { 0xE0, 0x00, 0x50, 40 }, -- pitch bend up, ch 1
  { 0x99, 36, 120, 40 }, -- kick, ch 10
  { 0xE9, 0x7F, 0x7F, 40 }, -- pitch bend full up, ch 10
  { 0x89, 36, 50, 40 }, -- kick off, release velocity 50
  { 0xE9, 0x00, 0x40, 40 }, -- pitch bend centre, ch 10
  { 0xD0, 64, nil, 40 }, -- channel pressure, ch 1
  { 0xD1, 32, nil, 40 }, -- channel pressure, ch 2
  { 0xC1, 5, nil, 40 }, -- program change, ch 2
  { 0xE0, 0x00, 0x40, 40 }, -- pitch bend centre, ch 1
  { 0x80, 60, 64, 40 }, -- ch 1's C4 off, release velocity 64
  { 0x90, 64, 80, 40 }, -- E4 on, ch 1
  { 0xA0, 64, 34, 40 }, -- poly pressure on it
  { 0x80, 64, 127, 40 }, -- E4 off, release velocity 127
  { 0x90, 124, 70, 40 }, -- a key near the top: up 4 or more it leaves the range,
  { 0xA0, 124, 20, 40 }, -- and its pressure and note-off go with it
  { 0x80, 124, 30, 40 },
  { 0xB0, 64, 0, 200 }, -- sustain off, ch 1
}

local function new_midi_track(name)
  local one = function() return ARDOUR.ChanCount(midi, 1) end
  local tl = Session:new_midi_track(one(), one(), false, ARDOUR.PluginInfo(), nil, nil, 1, name,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  if tl:size() ~= 1 then fail("could not make the MIDI track " .. name) end
  local t = tl:front()
  -- Nothing reaches a track but what this script connects.
  t:input():disconnect_all(nil)
  t:output():disconnect_all(nil)
  return t
end

local function only_region(track)
  local pl = track:playlist()
  if pl:n_regions() ~= 1 then
    fail(string.format("track %s holds %d regions, not one", track:name(), pl:n_regions()))
  end
  for r in pl:region_list():iter() do return r end
end

local regions_txt = assert(io.open(work .. "/regions.txt", "w"))
local function export(track, name)
  local r = only_region(track)
  -- The export holds the region's part of its source; a region that does not
  -- begin where its source does would need that offset on every event.
  if not r:start():is_zero() then fail(track:name() .. "'s region does not start at its source's start") end
  local path = work .. "/" .. name .. ".mid"
  if not r:to_midiregion():do_export(path) then fail("could not export " .. track:name()) end
  regions_txt:write(string.format("%s %d\n", name, r:position():ticks()))
  print(string.format("ardour-midi.lua: %s: region %s at %s, length %s -> %s", track:name(), r:name(),
    r:position():str(), r:length():str(), path))
  return r
end

-- Records from the transport's start until `seconds` have passed, on the
-- armed tracks.
local function record(seconds, during)
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ui)
  wait_for("the locate to the start", 10, function() return Session:transport_sample() == 0 end)
  Session:maybe_enable_record(false)
  Session:request_roll(ui)
  wait_for("recording to start", 10, function() return Session:actively_recording() end)
  if during then during() end
  sleep(seconds)
  Session:request_stop(false, false, ui)
  wait_for("the transport to stop", 10, function() return Session:transport_stopped() end)
  Session:disable_record(false, false)
  -- The butler writes the capture and makes the region after the stop.
  sleep(0.5)
end

local function arm(track, on)
  track:rec_enable_control():set_value(on and 1 or 0, nogroup)
  wait_for("the record arm of " .. track:name(), 5, function()
    return track:rec_enable_control():get_value() == (on and 1 or 0)
  end)
end

-- Plays `source` (not armed) into `dest` (armed) over the source region's
-- length plus a second.
local function play_into(source, dest, region)
  if source:output():midi(0):connect(dest:input():midi(0):name()) ~= 0 then
    fail("could not connect " .. source:name() .. " to " .. dest:name())
  end
  arm(dest, true)
  record(region:length():samples() / rate + 1.0)
  arm(dest, false)
  source:output():disconnect_all(nil)
end

-- The engine and the session.
if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no dummy backend") end
AudioEngine:set_sample_rate(rate)
AudioEngine:set_buffer_size(256)
if AudioEngine:start(false) ~= 0 then fail("the dummy backend did not start") end
if not create_session(work .. "/session", "midi", rate) then fail("could not create a session") end

local source = new_midi_track("Take")
local thru = new_midi_track("Thru")
local reference = new_midi_track("Reference")
local through_tonara = new_midi_track("Tonara")
local through_dynara = dynara and new_midi_track("Dynara")

-- 1. The take, played into the source track through the virtual keyboard.
local vkbd = Session:engine():get_port_by_name("x-virtual-keyboard")
if vkbd:isnil() then fail("no x-virtual-keyboard port") end
vkbd = vkbd:to_asyncmidiport()
if source:input():midi(0):connect(vkbd:name()) ~= 0 then fail("could not connect the virtual keyboard") end
arm(source, true)
record(0.3, function()
  local parser = ARDOUR.RawMidiParser()
  for _, m in ipairs(take) do
    for _, b in ipairs({ m[1], m[2], m[3] }) do
      if parser:process_byte(b) then vkbd:write(parser:midi_buffer(), parser:buffer_size(), 0) end
    end
    sleep(m[4] / 1000)
  end
end)
arm(source, false)
source:input():disconnect_all(nil)
local take_region = export(source, "in")
local sent = assert(io.open(work .. "/sent.txt", "w"))
for _, m in ipairs(take) do
  sent:write(m[3] and string.format("%02x%02x%02x\n", m[1], m[2], m[3]) or string.format("%02x%02x\n", m[1], m[2]))
end
sent:close()

-- 2. Straight into the second track: proves the harness.
play_into(source, thru, take_region)
export(thru, "thru")

-- Inserts `proc` on the source track before everything else, sets its
-- parameters (a list of {name, value}, found by name), plays the take
-- through it into `dest`, and takes it out again.
local function play_through(proc, what, hint, settings, dest, region, name)
  if proc:isnil() then fail("Ardour could not make " .. what .. " (" .. hint .. ")") end
  if source:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("could not insert " .. what) end
  local plugin = proc:to_insert():plugin(0)
  local shown = {}
  for _, s in ipairs(settings) do
    local label, value = s[1], s[2]
    local index = nil
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_label(i) == label then index = i end
    end
    if not index then fail(what .. " shows no parameter \"" .. label .. "\"") end
    if not ARDOUR.LuaAPI.set_processor_param(proc, index, value) then fail("could not set " .. label) end
    local got = ARDOUR.LuaAPI.get_processor_param(proc, index)
    if math.abs(got - value) > 1e-6 then fail(string.format("%s reads %g, not %g", label, got, value)) end
    shown[#shown + 1] = string.format("%s %g", label, got)
  end
  local order = {}
  for i = 0, 16 do
    local p = source:nth_processor(i)
    if p:isnil() then break end
    order[#order + 1] = p:display_name()
  end
  print(string.format("ardour-midi.lua: %s at %s; the take's track: %s", what, table.concat(shown, ", "),
    table.concat(order, " > ")))
  play_into(source, dest, region)
  export(dest, name)
  if source:remove_processor(proc, nil, true) ~= 0 then fail("could not take " .. what .. " out") end
end

-- 3. Through the reference transposer (a Lua processor, which Ardour hands
-- the raw MIDI): proves that a faithful transposition passes the comparison.
play_through(ARDOUR.LuaAPI.new_luaproc(Session, "Velto Reference Transposer"), "the reference transposer",
  "is it in Ardour's scripts folder?", { { "Semitones", semitones } }, reference, take_region, "reference")

-- 4. Through Tonara.
play_through(ARDOUR.LuaAPI.new_plugin(Session, "Tonara", ARDOUR.PluginType.VST3, ""), "Tonara",
  "is the VST 3 bundle on VST3_PATH and in the scanner's cache?", { { "Semitones", semitones } }, through_tonara,
  take_region, "tonara")

-- 5. Through Dynara.
if dynara then
  play_through(ARDOUR.LuaAPI.new_plugin(Session, "Dynara", ARDOUR.PluginType.VST3, ""), "Dynara",
    "is the VST 3 bundle on VST3_PATH and in the scanner's cache?", dynara, through_dynara, take_region, "dynara")
end

regions_txt:close()
Session:save_state("")
close_session()
print("ardour-midi.lua: session done")
quit()
