-- Run after the fixture game's types.db.sql: the golden scene's script classes.
INSERT INTO subclass (fkey, type, name) VALUES
  (2, 1, 'Floor'), (2, 2, 'Wall'),
  (4, 1, 'Field'),
  (5, 1, 'Walker'),
  (9, 1, 'Mood'),
  (3, 1, 'Step'), (3, 2, 'Where'), (3, 3, 'Chat'), (3, 4, 'Nudge'), (3, 5, 'Pose');
