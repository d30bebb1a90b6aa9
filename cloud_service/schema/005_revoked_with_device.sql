-- The device that helps in a support room and the device that opened a browser session, so
-- that removing a device ends them with it. Empty for rooms and sessions made without one.
ALTER TABLE support_rooms ADD COLUMN helper_device TEXT NOT NULL DEFAULT '';
ALTER TABLE web_sessions ADD COLUMN opener_device TEXT NOT NULL DEFAULT '';
