ardour {
	["type"]    = "dsp",
	name        = "Velto Reference Transposer",
	category    = "Utility",
	license     = "MIT",
	author      = "Velto Music",
	description = [[The DAW step's positive control: moves note-on, note-off and poly pressure by Semitones on their own channel (a note leaving 0..127 is dropped) and passes every other message unchanged. Ardour hands a Lua processor the raw MIDI, so this is what a faithful transposer in Tonara's place must record.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Semitones", min = -36, max = 36, default = 0, integer = true } }
end

function dsp_run (_, _, n_samples)
	local semitones = math.floor (CtrlPorts:array ()[1] + 0.5)
	local n = 0
	for _, ev in ipairs (midiin) do
		local d = ev["data"]
		local kind = #d == 3 and (d[1] & 0xf0) or 0
		local keep = true
		if kind == 0x80 or kind == 0x90 or kind == 0xa0 then
			local key = d[2] + semitones
			keep = key >= 0 and key <= 127
			d[2] = key
		end
		if keep then
			n = n + 1
			midiout[n] = { ["time"] = ev["time"], ["data"] = d }
		end
	end
end
